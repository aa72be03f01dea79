#pragma once

namespace qvp {

constexpr const char* QVP_CLIENT_VERSION = "1.8.1.3";
constexpr const char* QVP_PRODUCT_NAME = "Drelvane";

}  // namespace qvp

#pragma once
// The kinds of the server's policies, shared by the device rights and the content
// policies: a policy of a kind other than the default applies only while its
// condition holds. Compared as whole texts.

namespace qvp {

// Applies when no other kind does.
inline constexpr char kPolicyKindDefault[] = "0";
// Applies while the computer is outside the company network.
inline constexpr char kPolicyKindOutsideNetwork[] = "1";
// Applies outside working hours.
inline constexpr char kTimedPolicyKindPrefix[] = "4";
// Applies once the transfer limit has been reached.
inline constexpr char kPolicyKindDataTransfers[] = "5";

}  // namespace qvp

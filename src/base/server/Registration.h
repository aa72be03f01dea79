#pragma once

namespace qvp {

class QvpContext;

// Introduces the computer to the management server, without a client
// certificate, and stores the certificate and pass phrase the server issues; the
// client then presents it on every later request. True when a certificate was
// received and stored.
bool qvpRegisterComputer(QvpContext& context);

// Reports the devices connected now. False only when the server's reply does not
// parse.
bool sendConnectedDevices(QvpContext& context);

}  // namespace qvp

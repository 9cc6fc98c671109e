#pragma once

#include "base/configkeys.h"

// The outputs' settings: the TCP data server ([Communication]), alarm mail
// ([Mail]) and alarm episodes ([Alarm]).
namespace kelvora::cfg {

inline constexpr IntKey ServerPort{"Communication", "ServerPort", 6001};
inline constexpr IntKey TransmitHistoryData{"Communication", "TransmitHistoryData", 0};
// Address the TCP data server listens on: loopback unless the installation
// opens it up ("0.0.0.0" for all interfaces).
inline constexpr TextKey ServerListenAddress{"Communication", "ServerListenAddress", "127.0.0.1"};
// Most TCP clients served at once; further connections wait until one leaves.
inline constexpr IntKey MaxTcpClients{"Communication", "MaxTcpClients", 64};

// Mail: the SMTP account that sends alarm mail. The password is never kept
// here: it comes from KELVORA_SMTP_PASSWORD or the OS credential store.
inline constexpr TextKey MailServer{"Mail", "Server", ""};
inline constexpr IntKey MailPort{"Mail", "Port", 587};
// "starttls" (upgrade on the submission port) or "tls" (TLS from the start).
inline constexpr TextKey MailSecurity{"Mail", "Security", "starttls"};
// Account name; empty: the sender address.
inline constexpr TextKey MailUser{"Mail", "User", ""};
inline constexpr TextKey MailSender{"Mail", "Sender", ""};
inline constexpr TextKey MailSenderName{"Mail", "SenderName", "Kelvora"};
// CA certificates (PEM) the server's certificate is verified against; empty:
// the system's store.
inline constexpr TextKey MailCaFile{"Mail", "CaFile", ""};

// Alarm: how alarm episodes are kept and followed up.
// Latch: an episode stands after its level fell until it is acknowledged.
inline constexpr BoolKey AlarmLatch{"Alarm", "Latch", false};
// Minutes after its start an unacknowledged episode sends one more mail; 0: never.
inline constexpr IntKey AlarmEscalateAfterMinutes{"Alarm", "EscalateAfterMinutes", 0};
// Recipients of that mail; empty: the device's own alarm recipients.
inline constexpr TextKey AlarmEscalateTo{"Alarm", "EscalateTo", ""};

} // namespace kelvora::cfg

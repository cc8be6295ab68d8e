/// @file
/// The way that transfers take.
#pragma once

#include <filesystem>
#include <string>

#include <tarvo/Export.h>

namespace tarvo::platform {

/// The way that transfers take, and how both ends of it prove who they are. What is left empty stays as it is without
/// these options. All files are PEM; they are opened when a connection is made, so they may be replaced at any time.
struct TransferOptions {
  /// URL of a proxy for every host but this machine, whatever the environment says: "http://proxy.example:3128",
  /// "http://user:password@proxy.example:3128"; its scheme can also be https, socks5 or socks5h.
  /// Empty: the proxies of the environment (`http_proxy`, `https_proxy`, `all_proxy`, `no_proxy`).
  std::string proxy{};
  /// The authorities that may vouch for a server, or for a proxy spoken to over https; no others are trusted then.
  /// Empty: the file that `SSL_CERT_FILE` names, or the system's certificates.
  std::filesystem::path caFile{};
  /// The certificate, with any that link it to its authority behind it, for servers that ask for one. It is not shown
  /// to another host that a redirect leads to.
  std::filesystem::path clientCertificateFile{};
  std::filesystem::path clientKeyFile{};  ///< empty: the key is in the file of the certificate
  std::string clientKeyPassphrase{};      ///< of a key that is encrypted
  /// Name of the interface that connections leave by, such as "wwan0", those to a proxy and to this machine too.
  /// Empty: the one that the system's routes choose.
  std::string networkInterface{};

  bool operator==(const TransferOptions&) const = default;
};

/// Sets the options of all transfers of this process; a second call replaces the first. Call it before the first
/// `Tarvo`. Once there has been a transfer it changes nothing, and answers false unless the options are those in use.
///
/// A file or an interface that cannot be used makes transfers fail, as an untrusted certificate does, and is told once
/// on the system log, at the first transfer that needs it. Relative paths count from the present working directory.
/// Threads: any.
[[nodiscard]] TARVO_API bool setTransferOptions(TransferOptions options);

}  // namespace tarvo::platform

// The file-transfer channel: a file's raw bytes to the controller's transfer port, whose
// answer {"f": "success"} or {"f": "error"} comes back on the same connection.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>
#include <system_error>

#include "network/knetwork_base.h"

namespace tarvo {

class KService;

class KTransfer : public KNetworkBase {
 public:
  // Handlers are bound by config.
  KTransfer();
  KTransfer(const std::string& remoteIp, int port);
  ~KTransfer() override;

  // Announces a file of `len` bytes with digest `md5` through "ix.sdk.transferInit" on
  // `service`. `params` gives "file_name", "function" and "overwrite"; a missing one is sent as
  // null and added to `params` as null. `ec` becomes the transport code or the controller's
  // result (257 when that is not an integer, 259 when `params` is not an object).
  void startSend(KService* service, const std::string& md5, unsigned long len, Json::Value& params,
                 std::error_code& ec);

 protected:
  void _bind() override;

 private:
  void onAnswerFrame(std::string_view frame);
};

}  // namespace tarvo

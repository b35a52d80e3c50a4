// KService: sending a file over the transfer channel.
#include <fstream>

#include "kelmon_sdk/error_code.h"
#include "network/file_bytes.h"
#include "network/kservice.h"
#include "network/ktransfer.h"
#include "network/md5.h"

namespace tarvo {

using internal::ApiErrorCode;

void KService::sendFile(const std::string& path, unsigned long maxLen, Json::Value& params,
                        std::error_code& ec) {
  ec.clear();
  if (!transfer_) {  // never configured
    ec = ApiErrorCode::networkConnection;
    return;
  }
  if (!transfer_->isConnected()) {
    transfer_->start(ec);
    if (ec) return;
  }
  // Held to the end of the call: the channel keeps one answer at a time, so a second transfer must
  // not clear or receive the answer of this one.
  std::lock_guard<std::mutex> lock(file_mutex_);

  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ec = ApiErrorCode::fileOpenFailed;
    return;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  file.seekg(0, std::ios::beg);
  // An empty file and a failed tellg (-1) end here too, tested before the cast can turn -1 into a
  // huge length. The limit is inclusive: with maxLen 100, 100 bytes pass and 101 do not.
  if (end <= 0 || static_cast<unsigned long>(end) > maxLen) {
    ec = ApiErrorCode::fileOversized;
    return;
  }
  const auto length = static_cast<unsigned long>(end);
  std::string bytes;
  if (!internal::readExactly(file, length, bytes)) {
    ec = ApiErrorCode::fileSendFailed;
    return;
  }
  file.close();

  std::string digest;
  try {
    // Digest and transfer use the same bytes in memory, so a later change to the file cannot make
    // them disagree.
    digest = internal::md5Hex(bytes);
  } catch (const std::exception&) {
    ec = ApiErrorCode::fileSendFailed;
    return;
  }
  transfer_->startSend(this, digest, length, params, ec);
  if (ec) return;
  transfer_->sendData(bytes.data(), length, ec);
  if (ec == ApiErrorCode::fileSendTimeout) {
    // A verdict that comes late must not end the next transfer: it goes to a closed link.
    transfer_->stop();
    // The caller keeps fileSendTimeout whatever the restart gives; if it fails, the next call
    // finds the link down and starts it again.
    std::error_code ignored;
    transfer_->start(ignored);
  }
}

}  // namespace tarvo

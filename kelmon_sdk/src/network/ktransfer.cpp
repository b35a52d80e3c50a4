/*
 * Carries out the controller's side of a file transfer over two links. The announcement travels as
 * a command on the KService passed in, and its integer result decides whether the transfer may go
 * on. The verdict on the bytes arrives as a frame on this object's own connection, where the bound
 * handlers record it or the loss of the link. startSend must therefore come before the bytes are
 * sent.
 */
#include "network/ktransfer.h"

#include "kelmon_sdk/error_code.h"
#include "network/json_wire.h"
#include "network/kservice.h"
#include "network/link_timeouts.h"
#include "utils/utils.h"

namespace tarvo {

using internal::ApiErrorCode;

KTransfer::KTransfer() = default;

KTransfer::KTransfer(const std::string& remoteIp, int port) : KNetworkBase(remoteIp, port) {
  _bind();
}

// The handlers belong to this class: the link ends before its part of the object does.
KTransfer::~KTransfer() { client_.stop(); }

void KTransfer::startSend(KService* service, const std::string& md5, unsigned long len,
                          Json::Value& params, std::error_code& ec) {
  if (!params.isNull() && !params.isObject()) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  // Cleared before the announcement, so that a verdict left from an earlier transfer is not taken
  // for this one.
  clearAnswer();
  Json::Value announcement;
  announcement["name"] = params["file_name"];
  announcement["md5"] = md5;
  announcement["len"] = Json::UInt64(len);
  announcement["function"] = params["function"];
  announcement["overwrite"] = params["overwrite"];
  Json::Value result;
  service->command("ix.sdk.transferInit", announcement, result, ec,
                   internal::LinkTimeouts::current().announcement);
  if (ec) return;
  if (!result.isInt()) {
    ec = ApiErrorCode::responseUnresolved;
    return;
  }
  ec = internal::make_error_code(result.asInt());
}

void KTransfer::_bind() {
  // Both handlers capture `this`, so they are valid only while the object stays alive at its
  // address.
  client_.setFrameHandler([this](std::string_view frame) { onAnswerFrame(frame); });
  client_.setDisconnectHandler([this] { recordLinkLoss(); });
}

void KTransfer::onAnswerFrame(std::string_view frame) {
  Json::Value answer;
  if (!internal::parseFrame(frame, answer)) {
    internal::printError("解析Json错误");
    return;
  }
  const Json::Value* verdict = internal::findMember(answer, "f");
  // Frames without a text "f", and texts other than the two below, record nothing, so they do not
  // end a wait.
  if (!verdict || !verdict->isString()) return;
  const std::string text = verdict->asString();
  if (text == "success") {
    recordAnswer(true);
  } else if (text == "error") {
    recordAnswer(false);
  }
}

}  // namespace tarvo

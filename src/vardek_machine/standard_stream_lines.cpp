#include "vardek_machine/standard_stream_lines.h"

#include <array>
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include "vardek_machine/logger.h"

namespace vardek {

namespace {

enum Stream : std::size_t { kOut = 0, kErr = 1 };

constexpr spdlog::level::level_enum kStreamLevel[] = {spdlog::level::info, spdlog::level::err};

// The text of this thread that is not a whole line yet, one for each stream.
struct PendingText {
  std::array<std::string, 2> text;

  ~PendingText() {
    for (std::size_t stream = kOut; stream <= kErr; ++stream) {
      if (!text[stream].empty()) Logger::Instance().PostText(kStreamLevel[stream], text[stream]);
    }
  }
};

thread_local PendingText pending;

// Without a put area: every character reaches xsputn or overflow.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(Stream stream) : stream_(stream) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    Append(std::string_view(data, static_cast<std::size_t>(size)));
    return size;
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    Append(std::string_view(&character, 1));
    return c;
  }

 private:
  // Each whole line goes on without its newline, as the logger's lines are.
  void Append(std::string_view text) {
    std::string& line = pending.text[stream_];
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
      line.append(text.data(), end);
      Logger::Instance().PostText(kStreamLevel[stream_], line);
      line.clear();
      text.remove_prefix(end + 1);
    }
    line.append(text.data(), text.size());
  }

  const Stream stream_;
};

LineBuffer out_lines(kOut);
LineBuffer err_lines(kErr);

}  // namespace

StandardStreamLines::StandardStreamLines()
    : out_{std::cout, std::cout.rdbuf(&out_lines)}, err_{std::cerr, std::cerr.rdbuf(&err_lines)} {}

StandardStreamLines::~StandardStreamLines() {
  out_.stream.rdbuf(out_.own);
  err_.stream.rdbuf(err_.own);
}

}  // namespace vardek

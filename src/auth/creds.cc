// Copyright (c) Kestrix developers.

#include "auth/creds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "auth/normalize.h"
#include "text/escape.h"

namespace kestrix::auth {

namespace {

// An open file descriptor, closed when the owner goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The operating system's description of `err`, as "<message> (os error <n>)".
std::string OsErrorText(int err) {
  char buf[256];
  const char* message = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
  return std::string(message) + " (os error " + std::to_string(err) + ")";
}

// Reads the whole file into `out`; on failure returns the description of the fault.
std::optional<std::string> ReadWholeFile(std::string_view path, std::string* out) {
  if (path.find('\0') != std::string_view::npos) {
    return "file name contained an unexpected NUL byte";
  }
  ScopedFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OsErrorText(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsErrorText(errno);
    }
    out->append(buf, static_cast<size_t>(n));
  }
  if (!text::is_utf8(*out)) return "stream did not contain valid UTF-8";
  return std::nullopt;
}

}  // namespace

Credentials Credentials::New(std::string email, std::string password) {
  Credentials creds;
  creds.email = to_lower_case(trim_white_space(email));
  // Trim the password in place: it is moved into the record, never copied.
  std::string_view kept = trim_white_space(password);
  const size_t start = static_cast<size_t>(kept.data() - password.data());
  password.erase(start + kept.size());
  password.erase(0, start);
  creds.password = std::move(password);
  return creds;
}

Result<Credentials> Credentials::from_file(std::string_view path) {
  std::string text;
  if (std::optional<std::string> fault = ReadWholeFile(path, &text)) {
    return Error::Auth("failed to read credentials file " + text::lossy_utf8(path) + ": " + *fault);
  }
  return parse(text);
}

Result<Credentials> Credentials::parse(std::string_view text) {
  // A line ends at "\n", which takes an immediately preceding "\r" with it; a final "\n" opens no
  // empty line. Only the first two lines are ever looked at.
  std::string_view lines[2];
  size_t count = 0;
  while (count < 2 && !text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines[count++] = line;
  }
  if (count < 2) {
    return Error::Auth("creds.txt must contain at least 2 lines (email + password), got " +
                       std::to_string(count));
  }
  Credentials creds;
  creds.email = to_lower_case(trim_white_space(lines[0]));
  creds.password = std::string(trim_white_space(lines[1]));
  if (creds.email.empty()) return Error::Auth("email (line 1) is empty");
  if (creds.password.empty()) return Error::Auth("password (line 2) is empty");
  return creds;
}

}  // namespace kestrix::auth

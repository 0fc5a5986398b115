// Program entry of qz / quorl. Until the command-line frame lands this entry
// answers only the version request.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must surface as a failed write (exit 1), not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0))
    return write_all(1, "quorl 0.3.0\n") ? 0 : 1;
  write_all(2, "usage: quorl --version\n");
  return 2;
}

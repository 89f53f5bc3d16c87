/*
 * Runs a program in a forked child and gathers what it prints through a pipe. The child redirects
 * its streams, changes folder and executes the program; the parent reads the pipe to its end,
 * reaps the child and turns its wait status into one number. A failed chdir or exec shows up only
 * as status 126 or 127 in the result, not as an exception.
 */
#include "Command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ImageBuilder.h"

namespace testing_support {

CommandResult RunCommand(const std::vector<std::string>& args, const std::string& folder,
                         const std::string& errorsPath) {
  const bool split = !errorsPath.empty();
  if (args.empty()) throw std::invalid_argument("no command");
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw CommandError(std::string("pipe: ") + std::strerror(errno));
  // Standard error goes to a file of its own, read once the command has ended.
  const int errors = split ? ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  if (split && errors < 0) throw CommandError(std::string("open: ") + std::strerror(errno));

  // These pointers lead into the strings of `args`, which must stay unchanged until exec; execvp
  // needs the closing null.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since the calls to close may overwrite errno.
    const int error = errno;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    if (errors >= 0) ::close(errors);
    throw CommandError(std::string("fork: ") + std::strerror(error));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(split ? errors : pipeEnds[1], STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    const char message[] = "exec failed\n";
    [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
  }

  ::close(pipeEnds[1]);
  if (errors >= 0) ::close(errors);
  CommandResult result;
  char buffer[4096];
  // Reading comes before waitpid, since a child that fills the pipe would block and never end. End
  // of file needs every write end closed, the parent's own included.
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw CommandError(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    result.ExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.ExitStatus = 128 + WTERMSIG(status);
  }
  if (split) {
    const std::vector<std::uint8_t> text = ReadWholeFile(errorsPath);
    result.Errors.assign(text.begin(), text.end());
  }
  return result;
}

}  // namespace testing_support

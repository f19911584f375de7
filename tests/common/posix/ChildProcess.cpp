// ChildProcess on Linux: fork and exec with pipes for the child's standard
// streams, and setuid for a child that runs as another user.
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves this declaration to the program; Start copies the variables from it.
extern char** environ;

namespace shmtest {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // Never negative, because poll takes a negative time-out as "wait for ever".
  return left < 0 ? 0 : static_cast<int>(left);
}

// Appends what is readable on fd within the time left; false at its end.
bool ReadSome(int fd, std::string& into, Clock::time_point end) {
  pollfd p{fd, POLLIN, 0};
  int rc = poll(&p, 1, RemainingMs(end));
  // A time-out or an interrupting signal is not the end of the stream, so true does not mean that
  // anything was appended.
  if (rc <= 0) return rc == 0 || errno == EINTR;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof(buf));
  // At the end of the stream poll reports the descriptor ready and read answers 0.
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

// Waiting after the kill reaps the child, so that no zombie is left behind.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    Kill();
    Wait(std::chrono::seconds(10));
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool ChildProcess::Start(const ChildOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps stray pipe ends out of children: one that held the write end of its own
  // input would never see it end. The copies dup2 makes on 0, 1 and 2 lack the flag and survive
  // exec.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
  std::string executable = options.executable.empty() ? SelfPath() : options.executable;
  std::vector<std::string> args{executable};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(PrefixEnvironment());
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls.
  std::vector<char*> argv, envp;
  // These pointers lead into args and env, so neither vector may change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.uid >= 0) {
      // Groups first and the user last: once setuid has given up root, the groups could no longer
      // be changed. The group id takes the same number as the user id.
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 ||
          setuid(static_cast<uid_t>(options.uid)) != 0) {
        _exit(126);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. Wait reports it as 127, and a failed change of user as 126.
    _exit(127);
  }
  // The parent must drop the child's ends; while it held a write end itself, reading the output
  // would never reach an end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  pid_ = pid;
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  return true;
}

bool ChildProcess::ReadOutput(Clock::time_point end) { return ReadSome(out_, pending_, end); }

bool ChildProcess::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::Kill() {
  // Only signals; Wait still has to reap. Once it has, the pid may belong to another process,
  // hence the check of exited_.
  if (pid_ > 0 && !exited_) kill(pid_, SIGKILL);
}

int ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  // A child can be reaped only once, so later calls answer the stored status.
  if (exited_) return status_;
  const auto end = Clock::now() + deadline;
  for (;;) {
    int status = 0;
    pid_t rc = waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      exited_ = true;
      // Death by a signal reads as 128 plus its number: after Kill() this is 137. The value -1 is
      // left for a child not started or past its deadline.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= end) {
      kill(pid_, SIGKILL);
      // May block without a limit because SIGKILL cannot be caught or ignored.
      waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = -1;
      return -1;
    }
    // Drain the pipes meanwhile, so that a chatty child never blocks.
    ReadSome(out_, pending_, Clock::now() + std::chrono::milliseconds(2));
    // The two reads also pace the loop, each waiting up to 2 ms while its pipe is quiet.
    ReadSome(err_, errText_, Clock::now() + std::chrono::milliseconds(2));
  }
}

std::string ChildProcess::RestOfOutput() {
  while (ReadSome(out_, pending_, Clock::now() + std::chrono::milliseconds(50))) {
    if (exited_ && pending_.size() > (1u << 24)) break;
    pollfd p{out_, POLLIN, 0};
    // ReadSome answers true on a time-out too, so this check decides whether more is waiting. It
    // also ends the loop when a grandchild keeps the pipe open but silent.
    if (poll(&p, 1, 0) <= 0) break;
  }
  std::string rest = pending_;
  pending_.clear();
  return rest;
}

std::string ChildProcess::ErrorOutput() {
  for (;;) {
    pollfd p{err_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) break;
    if (!ReadSome(err_, errText_, Clock::now() + std::chrono::milliseconds(50))) break;
  }
  // Not cleared, unlike pending_ in RestOfOutput: each call answers everything since the start.
  return errText_;
}

}  // namespace shmtest

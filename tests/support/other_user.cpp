#include "support/other_user.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace velorin::testing {

#ifdef _WIN32

bool running_as_root() { return false; }

base::Result<std::string> run_bound_by_file_modes(const std::filesystem::path&,
                                                  const std::function<std::string()>& body) {
  return body();
}

base::Result<std::string> run_as_other_user(const std::function<std::string()>&) {
  return base::fail("another user's files are a Linux case");
}

#else

namespace {

struct Account {
  uid_t uid;
  gid_t gid;
};

base::Result<Account> nobody() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return base::fail("this machine has no user named nobody");
  return Account{entry->pw_uid, entry->pw_gid};
}

base::Status give_to(const std::filesystem::path& folder, const Account& account) {
  std::error_code error;
  auto give = [&](const std::filesystem::path& path) -> base::Status {
    if (::lchown(path.c_str(), account.uid, account.gid) != 0) {
      return base::fail("could not give " + path.string() + " to nobody: " + std::strerror(errno));
    }
    return base::done();
  };
  if (auto given = give(folder); !given) return given;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (auto given = give(it->path()); !given) return given;
  }
  if (error) return base::fail("could not walk " + folder.string() + ": " + error.message());
  return base::done();
}

// The child writes the body's text to a pipe and ends without running this process's exit handlers (the test
// framework's, the sanitiser's leak check), which belong to the parent.
base::Result<std::string> run_in_child_as(const Account& account, const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return base::fail(std::string("no pipe: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return base::fail(std::string("could not fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    ::close(ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) {
      ::_exit(3);
    }
    const std::string text = body();
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t step = ::write(ends[1], text.data() + written, text.size() - written);
      if (step <= 0) ::_exit(4);
      written += static_cast<std::size_t>(step);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return base::fail("the child as nobody ended by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) == 3) return base::fail("the child could not become nobody");
  if (WEXITSTATUS(status) != 0) return base::fail("the child as nobody ended with " + std::to_string(WEXITSTATUS(status)));
  return text;
}

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

base::Result<std::string> run_bound_by_file_modes(const std::filesystem::path& folder,
                                                  const std::function<std::string()>& body) {
  if (!running_as_root()) return body();
  auto account = nobody();
  if (!account) return base::fail(account.error());
  if (auto given = give_to(folder, *account); !given) return base::fail(given.error());
  return run_in_child_as(*account, body);
}

base::Result<std::string> run_as_other_user(const std::function<std::string()>& body) {
  if (!running_as_root()) return base::fail("only root can act as another user; this run is not root");
  auto account = nobody();
  if (!account) return base::fail(account.error());
  return run_in_child_as(*account, body);
}

#endif

}  // namespace velorin::testing

#pragma once
// Cases that need a user other than the one running the tests: a file its owner's mode refuses, a folder that
// cannot be listed, a block another user owns. A user's run meets those refusals itself; root (as CI runs) can
// read anything, so there the case runs in a child process as the unprivileged user `nobody`.

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace velorin::testing {

// Whether the tests run as root, so a mode bit refuses nothing until the case runs as another user.
bool running_as_root();

// Runs `body` as a user whom file modes bind: in this process for a user's run; for root in a child process
// that has become `nobody` (after `folder` and everything under it were given to that user, so the child reaches
// the test's files; a file the case made unreadable stays so). Answers what `body` returned, or why it could not
// run, which a test reports as a failure, never as a pass.
base::Result<std::string> run_bound_by_file_modes(const std::filesystem::path& folder,
                                                  const std::function<std::string()>& body);

// Runs `body` in a child process as `nobody`, a user other than this one, so what it creates belongs to that
// user. Only root can do this; for a user's run it answers why not.
base::Result<std::string> run_as_other_user(const std::function<std::string()>& body);

}  // namespace velorin::testing

#pragma once
// Semantic versions (three numbers, an optional pre-release after "-", optional build metadata after "+")
// and their precedence. The running program and every published release carry plain three-number versions;
// pre-release and build parts exist so that the page's reminder version can be read as given.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::app_updates {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when there is none
  std::vector<std::string> build;        // the same for build metadata
};

// Nothing unless the whole text is a version: numbers without leading zeros, identifiers of
// [0-9A-Za-z-], numeric pre-release identifiers without leading zeros, no empty identifier.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// major.minor.patch, then "-" and the pre-release and "+" and the build metadata when present.
std::string render_semantic_version(const SemanticVersion& version);

// Precedence: the numbers, then the pre-release (none orders after any), then build metadata as a last
// tie-break (none orders before any; two texts compare identifier by identifier like pre-releases).
std::strong_ordering compare_semantic_versions(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace velorin::app_updates

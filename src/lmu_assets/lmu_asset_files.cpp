/*
 * Turns a JSON value into compact text and puts it into the asset folder as a complete file. The
 * writer first makes the folder, then builds and measures the text, writes it under a temporary
 * name and renames that onto the final one. Each failure on this path ends in a logged warning,
 * and the catalog side is told of a new file once the rename has succeeded.
 */
#include "lmu_assets/lmu_asset_files.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "lmu/lmu_catalog.h"
#include "lmu/lmu_json.h"
#include "logging/log.h"
#include "platform/new_file.h"

namespace velorin::lmu_assets {

namespace {

// Calls itself for nested objects and arrays, so the depth of the value is the depth of the
// recursion. The key order comes from nlohmann::json, whose default object type is a sorted map;
// an ordered_json would lose it.
void append_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        lmu::append_json_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string: lmu::append_json_string(out, value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::boolean: lmu::append_json_bool(out, value.get<bool>()); break;
    case nlohmann::json::value_t::number_integer: lmu::append_json_number(out, value.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: lmu::append_json_number(out, value.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: lmu::append_json_number(out, value.get<double>()); break;
    // Takes null, and also the binary and discarded kinds, which have no JSON text of their own.
    default: out += "null"; break;
  }
}

std::string nanoseconds_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which becomes 0 so that the file name holds
  // digits alone.
  return std::to_string(ns < 0 ? 0 : ns);
}

void warn(const std::string& name, const std::string& why) {
  (void)logging::write_log("WARN", "The LMU asset file " + name + " was not written: " + why);
}

}  // namespace

std::string serialize_lmu_asset_json(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void write_lmu_asset_json(const std::string& name, const nlohmann::json& value) {
  const std::filesystem::path folder = lmu::lmu_assets_dir();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return warn(name, error.message());

  std::string text;
  // Building the text can throw, for instance when memory runs out; caught here, it becomes a
  // warning before any file has been made.
  try {
    text = serialize_lmu_asset_json(value);
  } catch (const std::exception& failure) {
    return warn(name, failure.what());
  }
  // Never write what the reader would refuse.
  if (text.size() > lmu::LMU_ASSET_FILE_LIMIT) {
    return warn(name, std::to_string(text.size()) + " bytes is over the limit of " +
                          std::to_string(lmu::LMU_ASSET_FILE_LIMIT));
  }

  // Lies in the same folder as the target, so the rename stays within one directory and need not
  // copy between volumes.
  const std::filesystem::path temporary = folder / (name + "." + nanoseconds_since_1970() + ".tmp");
  // A placeholder failure that the block below replaces. The block also ends the life of the file
  // object before the rename, so the file is no longer held open by it.
  base::Status written = base::fail("");
  {
    // Made new, so nothing already under the name (a pipe would hold the write) is ever opened.
    auto file = platform::create_new_file(temporary);
    written = file ? (*file)->write_all(text) : base::Status(base::fail(file.error()));
  }
  if (!written) {
    warn(name, "the temporary file " + temporary.string() + " could not be written: " + written.error());
  } else {
    std::filesystem::rename(temporary, folder / name, error);
    if (error) warn(name, error.message());
    else lmu::note_lmu_asset_written();
  }
  // After a successful rename there is nothing left under this name, which remove does not treat
  // as an error; the result is ignored either way.
  std::filesystem::remove(temporary, error);
}

}  // namespace velorin::lmu_assets

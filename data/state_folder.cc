#include "data/state_folder.h"

#include <cstdint>
#include <cstdio>

#include "base/error.h"
#include "base/utf8.h"

namespace vorta {
namespace {

constexpr size_t kReadablePart = 60;

// 64-bit FNV-1a: stable across builds and platforms, unlike std::hash.
uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

// A file-name part for `path`: its last `kReadablePart` bytes with anything
// but letters, digits, "." and "-" as "_", then "-" and the hash of
// `hashed`: the whole path, so that paths that end alike get names apart.
std::string NamePart(std::string_view path, std::string_view hashed) {
  const std::string_view readable =
      path.size() > kReadablePart ? path.substr(path.size() - kReadablePart) : path;
  std::string part;
  for (char c : readable) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    part += plain ? c : '_';
  }
  char hash[20];
  std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(hashed)));
  return part + hash;
}

std::string NamePart(std::string_view path) { return NamePart(path, path); }

// The name part earlier versions gave `path`: the hash of its readable part
// only. Empty when it is NamePart's (a path of at most kReadablePart bytes).
std::string LegacyNamePart(std::string_view path) {
  if (path.size() <= kReadablePart) return {};
  return NamePart(path, path.substr(path.size() - kReadablePart));
}

// `prefix` + `part` + `suffix` in the state folder; empty for an empty part.
std::string StateFile(std::string_view state_dir, std::string_view prefix, const std::string& part,
                      std::string_view suffix) {
  if (part.empty()) return {};
  return JoinPath(state_dir, std::string(prefix) + part + std::string(suffix));
}

bool IsInside(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' ||
         path[folder.size()] == '\\' || folder.back() == '/' || folder.back() == '\\';
}

// The canonical form of `path`, which may not exist yet: its nearest
// existing folder made canonical, followed by the rest as given.
std::string CanonicalOfNew(FileSystem& fs, const std::string& path) {
  std::string existing = path;
  std::string rest;
  while (!existing.empty() && !fs.Exists(existing)) {
    const size_t slash = existing.find_last_of("/\\");
    if (slash == std::string::npos) {
      rest = "/" + existing + rest;
      existing.clear();
      break;
    }
    rest = existing.substr(slash) + rest;
    // "/x" lies in "/", "C:\x" in "C:\"
    existing.resize(slash == 0 || existing[slash - 1] == ':' ? slash + 1 : slash);
  }
  std::string canonical = fs.CanonicalPath(existing.empty() ? "." : existing);
  if (!canonical.empty() && (canonical.back() == '/' || canonical.back() == '\\')) {
    canonical.pop_back();
  }
  return canonical + rest;
}

// `path` with "." and ".." parts and doubled separators taken out and no
// separator at its end (but a root's own: "/", "C:\\"), as CanonicalPath
// spells a folder; links are not resolved.
std::string LexicalPath(const std::string& path) {
  std::string normal = Utf8FromPath(PathFromUtf8(path).lexically_normal());
  while (normal.size() > 1 && (normal.back() == '/' || normal.back() == '\\') &&
         normal[normal.size() - 2] != ':') {
    normal.pop_back();
  }
  return normal;
}

}  // namespace

void CheckOutsideOutbox(FileSystem& fs, const std::string& folder, const std::string& outbox,
                        std::string_view what) {
  if (fs.Exists(outbox) && IsInside(CanonicalOfNew(fs, folder), fs.CanonicalPath(outbox))) {
    throw Error(std::string(what) + " " + folder + ": inside the outbox folder " + outbox +
                ", whose files are sent away");
  }
}

void PrepareStateFolder(FileSystem& fs, const std::string& state_dir, const std::string& outbox) {
  // Checked before anything is created: nothing may appear in the outbox.
  CheckOutsideOutbox(fs, state_dir, outbox, "state folder (VORTA_STATE_DIR)");
  try {
    fs.CreateFolders(state_dir);
  } catch (const Error& e) {
    throw Error("state folder (VORTA_STATE_DIR) " + std::string(e.what()));
  }
}

void CheckStateFolder(FileSystem& fs, const std::string& state_dir) {
  try {
    fs.CheckFolder(state_dir);
  } catch (const Error& e) {
    throw Error("state folder (VORTA_STATE_DIR) " + std::string(e.what()));
  }
}

std::string RunLockPath(std::string_view state_dir, std::string_view root) {
  return StateFile(state_dir, "run-", NamePart(root), ".lock");
}

std::string RunInProgressPath(std::string_view state_dir, std::string_view root) {
  return StateFile(state_dir, "run-", NamePart(root), ".running");
}

std::string RunHistoryPath(std::string_view state_dir, std::string_view root) {
  return StateFile(state_dir, "history-", NamePart(root), ".log");
}

std::string MetricsStatePath(std::string_view state_dir, std::string_view root) {
  return StateFile(state_dir, "metrics-", NamePart(root), ".state");
}

RootFiles RootFilesOf(FileSystem& fs, std::string_view state_dir, const std::string& root) {
  std::string canonical;
  std::string unresolved;
  try {
    canonical = fs.CanonicalPath(root);
  } catch (const Error& e) {
    canonical = LexicalPath(root);
    unresolved = "root folder (VORTA_ROOT) " + std::string(e.what());
  }
  // Earlier versions named no state file after a root they could not resolve.
  const std::string legacy = unresolved.empty() ? LegacyNamePart(canonical) : std::string();
  return RootFiles{RunLockPath(state_dir, canonical),
                   RunInProgressPath(state_dir, canonical),
                   RunHistoryPath(state_dir, canonical),
                   MetricsStatePath(state_dir, canonical),
                   StateFile(state_dir, "run-", legacy, ".lock"),
                   StateFile(state_dir, "run-", legacy, ".running"),
                   StateFile(state_dir, "history-", legacy, ".log"),
                   unresolved};
}

std::string TemporaryFileTag(std::string_view run_lock) {
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(run_lock)));
  return hash;
}

std::array<std::string, 2> StampMarkPaths(std::string_view state_dir, std::string_view run_lock) {
  const std::string base = JoinPath(state_dir, "names-" + NamePart(run_lock));
  return {base + ".mark1", base + ".mark2"};
}

bool IsStampMarkName(std::string_view name) {
  return name.starts_with("names-") && (name.ends_with(".mark1") || name.ends_with(".mark2"));
}

std::string ClaimsFolder(std::string_view state_dir, std::string_view database_file) {
  return JoinPath(JoinPath(state_dir, "claims"), NamePart(database_file));
}

std::string LegacyClaimsFolder(std::string_view state_dir, std::string_view database_file) {
  const std::string part = LegacyNamePart(database_file);
  return part.empty() ? part : JoinPath(JoinPath(state_dir, "claims"), part);
}

}  // namespace vorta

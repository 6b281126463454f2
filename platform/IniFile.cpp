// INI reader/writer with case-insensitive names, raw values and a locked, merging, atomic save.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/FileOps.h"
#include "platform/NumberText.h"
#include "platform/OwnTemporaries.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) {
    return {};
  }
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

IniFile::Section* FindSection(std::vector<IniFile::Section>& doc, const std::string& name) {
  for (auto& s : doc) {
    if (SameName(s.name, name)) {
      return &s;
    }
  }
  return nullptr;
}

const IniFile::Section* FindSection(const std::vector<IniFile::Section>& doc, const std::string& name) {
  return FindSection(const_cast<std::vector<IniFile::Section>&>(doc), name);
}

const IniFile::Line* FindKey(const IniFile::Section* s, const std::string& key) {
  if (!s) {
    return nullptr;
  }
  for (const auto& l : s->lines) {
    if (!l.key.empty() && SameName(l.key, key)) {
      return &l;
    }
  }
  return nullptr;
}

enum class ReadOutcome { Read, Missing, Unreadable };

// Non-blocking, so that a FIFO or a device under the file's name cannot stall the program before
// fstat shows what it is; the cap also holds for a file that grows while it is read.
ReadOutcome ReadSettingsText(const std::filesystem::path& path, std::string* text) {
  text->clear();
  int raw;
  do {
    raw = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  }
  UniqueFd fd(raw);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > IniFile::kMaxFileSize) {
    return ReadOutcome::Unreadable;
  }
  text->reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      text->clear();
      return ReadOutcome::Unreadable;
    }
    if (n == 0) {
      return ReadOutcome::Read;
    }
    if (text->size() + static_cast<size_t>(n) > IniFile::kMaxFileSize) {
      text->clear();
      return ReadOutcome::Unreadable;
    }
    text->append(buf, static_cast<size_t>(n));
  }
}

// Names go into the file as they are: refuse those that would read back as something else.
bool StorableName(const std::string& name, bool key) {
  if (name.find_first_of("\r\n[]=") != std::string::npos) {
    return false;
  }
  if (!key) {
    return true;
  }
  return !name.empty() && name.front() != ';' && name.front() != '#' && Trim(name) == name;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::atomic<long long> gLockTimeoutMs{0};

std::chrono::milliseconds LockTimeout() {
  long long ms = gLockTimeoutMs.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : IniFile::kSaveLockTimeout;
}

// Whether Fd is still the file at Path: a holder that finished may have removed the name, and a lock
// taken on a removed file guards nothing.
bool StillNamed(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// Holds an advisory lock beside the file for the duration of a save, so that two programs saving
// the same file take turns and each merges onto what the other wrote. The wait is polled and
// bounded: a program stuck while it holds the lock must not hang every other one. The holder
// removes the lock file before it lets go, so none is left beside the file; a waiter that then finds
// its lock on a removed file starts again on the name.
class SaveLock {
 public:
  SaveLock(const std::filesystem::path& path, std::chrono::milliseconds timeout)
      : lockPath_(path.string() + ".lock") {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (fd_ < 0) {
        fd_ = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
          // No lock file (a read-only folder, say): the write that follows fails on its own.
          return;
        }
      }
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        if (StillNamed(fd_, lockPath_)) {
          held_ = true;
          return;
        }
        close(fd_);
        fd_ = -1;
        continue;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // A file system without flock gives no lock, and no reason to wait either.
        return;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        timedOut_ = true;
        return;
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  ~SaveLock() {
    if (fd_ >= 0) {
      if (held_) {
        unlink(lockPath_.c_str());
      }
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  bool TimedOut() const { return timedOut_; }

 private:
  std::string lockPath_;
  int fd_ = -1;
  bool held_ = false;
  bool timedOut_ = false;
};

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::string text;
  unreadable_ = ReadSettingsText(path_, &text) == ReadOutcome::Unreadable;
  doc_ = Parse(text);
}

IniFile::~IniFile() {
  if (Modified() && !saveFailed_) {
    UpdateFile();
  }
}

std::vector<IniFile::Section> IniFile::Parse(const std::string& text) {
  std::vector<Section> doc;
  doc.push_back(Section{});  // lines before the first section header
  // Editors that save with a byte-order mark would otherwise hide the first section header.
  std::string_view body = text;
  if (body.starts_with(kByteOrderMark)) {
    body.remove_prefix(kByteOrderMark.size());
  }
  std::istringstream in{std::string(body)};
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
    }
    std::string t = Trim(raw);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      doc.push_back(Section{t.substr(1, t.size() - 2), {}});
      continue;
    }
    size_t eq = raw.find('=');
    if (t.empty() || t[0] == ';' || t[0] == '#' || eq == std::string::npos ||
        Trim(raw.substr(0, eq)).empty()) {
      doc.back().lines.push_back(Line{"", raw});
      continue;
    }
    doc.back().lines.push_back(Line{Trim(raw.substr(0, eq)), raw.substr(eq + 1)});
  }
  return doc;
}

std::string IniFile::Serialize(const std::vector<Section>& doc) {
  std::string out;
  bool first = true;
  for (const auto& s : doc) {
    bool header = !(first && s.name.empty());
    first = false;
    if (!header && s.lines.empty()) {
      continue;
    }
    if (header) {
      out += "[" + s.name + "]\n";
    }
    for (const auto& l : s.lines) {
      out += l.key.empty() ? l.value : l.key + "=" + l.value;
      out += "\n";
    }
  }
  return out;
}

void IniFile::Apply(std::vector<Section>& doc, const Change& c) {
  switch (c.kind) {
    case ChangeKind::Write: {
      Section* s = FindSection(doc, c.section);
      if (!s) {
        doc.push_back(Section{c.section, {}});
        s = &doc.back();
      }
      for (auto& l : s->lines) {
        if (!l.key.empty() && SameName(l.key, c.key)) {
          l.value = c.value;
          return;
        }
      }
      // New keys go after the section's last key, before any trailing blank lines.
      auto pos = s->lines.end();
      while (pos != s->lines.begin() && std::prev(pos)->key.empty() && Trim(std::prev(pos)->value).empty()) {
        --pos;
      }
      s->lines.insert(pos, Line{c.key, c.value});
      return;
    }
    case ChangeKind::EraseSection:
      doc.erase(
          std::remove_if(doc.begin(), doc.end(),
                         [&](const Section& s) { return !s.name.empty() && SameName(s.name, c.section); }),
          doc.end());
      return;
    case ChangeKind::DeleteKey:
      if (Section* s = FindSection(doc, c.section)) {
        std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameName(l.key, c.key); });
      }
      return;
  }
}

void IniFile::Record(Change change) {
  saveFailed_ = false;
  Apply(doc_, change);
  changes_.push_back(std::move(change));
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const Line* l = FindKey(FindSection(doc_, section), key);
  return l ? l->value : def;
}

long long IniFile::ReadInteger(const std::string& section, const std::string& key, long long def) const {
  return ParseInteger(ReadString(section, key, "")).value_or(def);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ParseBool(ReadString(section, key, "")).value_or(def);
}

double IniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
  return ParseFloat(ReadString(section, key, "")).value_or(def);
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (!StorableName(section, false) || !StorableName(key, true)) {
    return false;
  }
  // A line break in a value would start a new line of the file and could forge keys or sections.
  std::string clean = value;
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  Record(Change{ChangeKind::Write, section, key, clean});
  return true;
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  return WriteString(section, key, value ? "True" : "False");
}

bool IniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  return WriteString(section, key, FormatFloat(value));
}

bool IniFile::SectionExists(const std::string& section) const {
  return FindSection(doc_, section) != nullptr;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(FindSection(doc_, section), key) != nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const auto& s : doc_) {
    if (!s.name.empty()) {
      names.push_back(s.name);
    }
  }
  return names;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(doc_, section)) {
    for (const auto& l : s->lines) {
      if (!l.key.empty()) {
        keys.push_back(l.key);
      }
    }
  }
  return keys;
}

void IniFile::EraseSection(const std::string& section) {
  Record(Change{ChangeKind::EraseSection, section, "", ""});
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
  Record(Change{ChangeKind::DeleteKey, section, key, ""});
}

bool IniFile::UpdateFile() {
  if (changes_.empty()) {
    return true;
  }
  // Until it succeeds; the returns below are the failures.
  saveFailed_ = true;
  SaveLock lock(path_, LockTimeout());
  if (lock.TimedOut()) {
    return false;
  }
  std::string text;
  if (ReadSettingsText(path_, &text) == ReadOutcome::Unreadable) {
    unreadable_ = true;
    return false;
  }
  std::vector<Section> merged = Parse(text);
  for (const auto& c : changes_) {
    Apply(merged, c);
  }
  if (!WriteFileAtomically(FollowLinksForSave(path_), Serialize(merged))) {
    return false;
  }
  doc_ = std::move(merged);
  changes_.clear();
  unreadable_ = false;
  saveFailed_ = false;
  return true;
}

std::optional<bool> IniFile::ParseBool(const std::string& text) {
  std::string t = Trim(text);
  if (SameName(t, "true")) {
    return true;
  }
  if (SameName(t, "false")) {
    return false;
  }
  if (auto n = ParseInteger(t)) {
    return *n != 0;
  }
  return std::nullopt;
}

std::optional<long long> IniFile::ParseInteger(const std::string& text) {
  return ParseNumber<long long>(text);
}

std::optional<double> IniFile::ParseFloat(const std::string& text) {
  return ParseNumber<double>(text);
}

std::string IniFile::FormatFloat(double value) {
  char buf[64];
  auto [p, err] = std::to_chars(buf, buf + sizeof buf, value);
  return err == std::errc() ? std::string(buf, p) : std::string("0");
}

bool IniFile::IsSaveLockFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  return name.size() > 5 && name.ends_with(".lock");
}

bool IniFile::RemoveStaleSaveLock(const std::filesystem::path& lockFile) {
  if (!IsSaveLockFile(lockFile)) {
    return false;
  }
  UniqueFd fd(open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  // A live save holds the lock; one that ended (or died) holds nothing, and its file guards nothing.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return false;
  }
  const bool removed = StillNamed(fd.get(), lockFile) && unlink(lockFile.c_str()) == 0;
  flock(fd.get(), LOCK_UN);
  return removed;
}

void IniFile::SetSaveLockTimeoutForTests(std::chrono::milliseconds timeout) {
  gLockTimeoutMs.store(timeout.count());
}

}  // namespace vx::platform

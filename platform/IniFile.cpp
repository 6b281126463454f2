// INI reader/writer with case-insensitive names, raw values and a locked, merging, atomic save.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/FileOps.h"
#include "platform/NumberText.h"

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

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds an advisory lock beside the file for the duration of a save, so that two programs saving
// the same file take turns and each merges onto what the other wrote.
class SaveLock {
 public:
  explicit SaveLock(const std::filesystem::path& path) {
    std::string lockPath = path.string() + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~SaveLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    doc_ = Parse(ReadWholeFile(path_));
  }
}

IniFile::~IniFile() {
  if (Modified()) {
    UpdateFile();
  }
}

std::vector<IniFile::Section> IniFile::Parse(const std::string& text) {
  std::vector<Section> doc;
  doc.push_back(Section{});  // lines before the first section header
  std::istringstream in(text);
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

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  // A line break in a value would start a new line of the file and could forge keys or sections.
  std::string clean = value;
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  Record(Change{ChangeKind::Write, section, key, clean});
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "True" : "False");
}

void IniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, FormatFloat(value));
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
  SaveLock lock(path_);
  std::error_code ec;
  std::vector<Section> merged;
  if (std::filesystem::exists(path_, ec)) {
    merged = Parse(ReadWholeFile(path_));
  }
  for (const auto& c : changes_) {
    Apply(merged, c);
  }
  if (!WriteFileAtomically(path_, Serialize(merged))) {
    return false;
  }
  doc_ = std::move(merged);
  changes_.clear();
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

}  // namespace vx::platform

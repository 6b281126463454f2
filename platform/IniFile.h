// INI files: sections and keys matched without regard to case, raw text values, atomic merging save.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::platform {

// Reads the file once when created; writes are kept until UpdateFile (or destruction) saves them.
// Destruction does not try again a save whose UpdateFile failed with nothing changed since, so a
// failure costs its wait for the lock once.
// Saving takes an advisory lock, reads the file again and replays only this object's own changes
// on top of it, so another process's sections written meanwhile survive. The file is replaced
// atomically (temporary file in the same folder, then rename); when the path is a symbolic link its
// final target is the file replaced, so the link stays, and the replaced file keeps its permission
// bits. Not thread-safe: one owner at a time.
//
// Only a regular file of at most kMaxFileSize bytes is read. Anything else found under the name (a
// folder, a FIFO, a device, a file without read permission, one that gives a read error or is larger)
// is unreadable: the object starts empty, Unreadable() says so, and no save ever replaces it, since
// that would lose whatever it holds. A missing file is not unreadable: it is simply empty.
//
// A UTF-8 byte-order mark at the start of the file is skipped and not written back.
class IniFile {
 public:
  // Far beyond any settings file the programs write; it bounds what a wrong file can make us hold.
  static constexpr uint64_t kMaxFileSize = 16u << 20;
  // How long a save waits for another process's save to finish before it gives up.
  static constexpr std::chrono::milliseconds kSaveLockTimeout{5000};

  explicit IniFile(std::filesystem::path path);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::filesystem::path& FileName() const { return path_; }
  // The file exists but could not be read when this object was made or last saved.
  bool Unreadable() const { return unreadable_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  long long ReadInteger(const std::string& section, const std::string& key, long long def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  double ReadFloat(const std::string& section, const std::string& key, double def) const;

  // Line breaks in a value become spaces, so a value can never start a line of its own. Names are
  // stored as they are, so a name the file could not give back unchanged is refused (the write is
  // dropped and false returned): one holding a line break, "[", "]" or "="; for a key also an empty
  // one, one with blanks at either end, and one starting with ";" or "#" (it would read as a comment).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, long long value);
  bool WriteBool(const std::string& section, const std::string& key, bool value);
  bool WriteFloat(const std::string& section, const std::string& key, double value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names, in file order
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);

  // Saves pending changes. Returns false (and keeps them pending) when the file cannot be written,
  // is unreadable, or another save holds the lock for longer than kSaveLockTimeout.
  bool UpdateFile();
  bool Modified() const { return !changes_.empty(); }

  // Text forms shared by readers of these files: "True"/"False" (any case) or a number (non-zero is true).
  static std::optional<bool> ParseBool(const std::string& text);
  static std::optional<long long> ParseInteger(const std::string& text);
  static std::optional<double> ParseFloat(const std::string& text);  // "." as separator, locale-free
  static std::string FormatFloat(double value);

  // A save's lock file: the saved file's name followed by ".lock". It lives only while the save runs;
  // one left by a program that died in a save holds no lock.
  static bool IsSaveLockFile(const std::filesystem::path& file);
  // Removes LockFile when it is a save's lock file that no live save holds; false when it was kept.
  static bool RemoveStaleSaveLock(const std::filesystem::path& lockFile);

  // Test hook: how long saves wait for the lock (zero puts kSaveLockTimeout back).
  static void SetSaveLockTimeoutForTests(std::chrono::milliseconds timeout);

  struct Line {
    std::string key;    // empty for a comment or blank line kept as it is
    std::string value;  // raw text after the first "=", or the whole line when key is empty
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

 private:
  enum class ChangeKind { Write, EraseSection, DeleteKey };
  struct Change {
    ChangeKind kind;
    std::string section, key, value;
  };

  static void Apply(std::vector<Section>& doc, const Change& change);
  static std::vector<Section> Parse(const std::string& text);
  static std::string Serialize(const std::vector<Section>& doc);
  void Record(Change change);

  std::filesystem::path path_;
  std::vector<Section> doc_;
  std::vector<Change> changes_;
  bool unreadable_ = false;
  bool saveFailed_ = false;  // the last UpdateFile failed and nothing changed since
};

}  // namespace vx::platform

// INI files: sections and keys matched without regard to case, raw text values, atomic merging save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::platform {

// Reads the file once when created; writes are kept until UpdateFile (or destruction) saves them.
// Saving takes an advisory lock, reads the file again and replays only this object's own changes
// on top of it, so another process's sections written meanwhile survive. The file is replaced
// atomically (temporary file in the same folder, then rename). Not thread-safe: one owner at a time.
class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::filesystem::path& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  long long ReadInteger(const std::string& section, const std::string& key, long long def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  double ReadFloat(const std::string& section, const std::string& key, double def) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, long long value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void WriteFloat(const std::string& section, const std::string& key, double value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names, in file order
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);

  // Saves pending changes. Returns false (and keeps them pending) when the file cannot be written.
  bool UpdateFile();
  bool Modified() const { return !changes_.empty(); }

  // Text forms shared by readers of these files: "True"/"False" (any case) or a number (non-zero is true).
  static std::optional<bool> ParseBool(const std::string& text);
  static std::optional<long long> ParseInteger(const std::string& text);
  static std::optional<double> ParseFloat(const std::string& text);  // "." as separator, locale-free
  static std::string FormatFloat(double value);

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
};

}  // namespace vx::platform

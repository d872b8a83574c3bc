// A small INI reader: parses one file once into sections of key/value text
// and converts values to int or double on request.
//
// Grammar: lines end at "\n"; "#" or ";" in the first column starts a
// comment; "[" name "]" in the first column starts a section (the line is
// then also read as a key line); key "=" value, both trimmed of white space,
// stores a key; anything else is ignored. Keys before the first header
// belong to the section with the empty name. A key repeated in one section
// takes the later value; a section repeated in the file keeps the keys it
// had first.
#pragma once

#include <fstream>
#include <map>
#include <string>

namespace inicpp {

struct ValueNode {
  std::string value;
  int line = 0;
};

class section {
 public:
  std::string name;
  std::map<std::string, ValueNode> values;
  int line = -1;  // line of the header, -1 when none

  void setValue(const std::string& key, const std::string& value, int line);
  // 0 when the key is missing or its value is not a base-10 integer.
  int toInt(const std::string& key) const;
  // 0.0 when the key is missing or its value is not one decimal number.
  double toDouble(const std::string& key) const;
  static bool isValidDouble(const std::string& text);
};

class ini {
 public:
  // Adds a section, or merges its keys into the one of the same name (a key
  // already present keeps its earlier value).
  void addSection(const section& sec);
  // A copy of the named section; a missing one logs and answers the section
  // with the empty name (empty when the file has none).
  section getSection(const std::string& name) const;
  section operator[](const std::string& name) const { return getSection(name); }
  const std::map<std::string, section>& sections() const { return mSections; }

 protected:
  std::map<std::string, section> mSections;
};

class IniManager : public ini {
 public:
  explicit IniManager(std::string path);
  // Fills the sections from the file; a file that cannot be opened logs and
  // leaves the reader empty.
  void parse();
  static void trimEdges(std::string& text);
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
  int mLine = 1;
  std::ifstream mStream;
};

}  // namespace inicpp

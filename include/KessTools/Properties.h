#pragma once
// Key-value store kept in a properties text file.
//
// File form: one "key=value" per line; lines starting with "#" or "!" are comments; blanks around
// the key and before the value are ignored. In keys and values "\\", "\n", "\r" and "\t" stand for
// backslash, line feed, carriage return and tab; a key may carry "\=", "\:", "\#", "\!" and "\ ",
// a value "\ " for a leading blank. store writes what load reads back unchanged.

#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

namespace KessTools {

class Properties {
public:
    Properties() = default;
    virtual ~Properties() = default;

    // Adds the properties of the stream or file to the current ones (a key read again replaces the
    // value). 0 on success, negative when the file cannot be opened or the stream fails.
    int load(std::istream& in);
    int load(const std::string& path);

    // Writes the comment (when not empty, as "#" followed by the text) and every property in the
    // order of propertyNames. 0 on success, negative on failure. The file is replaced atomically.
    int store(std::ostream& out, const std::string& comment = "") const;
    int store(const std::string& path, const std::string& comment = "") const;

    // Empty text when the key is absent.
    std::string getProperty(const std::string& key) const;
    std::string getProperty(const std::string& key, const std::string& defaultValue) const;
    void setProperty(const std::string& key, const std::string& value);

    // Keys in the order they were first set or read.
    std::vector<std::string> propertyNames() const;
    void clear();

private:
    std::vector<std::string> m_Keys;
    std::unordered_map<std::string, std::string> m_Values;
};

}  // namespace KessTools

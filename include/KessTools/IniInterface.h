#pragma once
// Callbacks of IniReader::parse, in the order the reader's users implement them.

#include <string>

namespace KessTools {

class IniInterface {
public:
    // Before the first line and after the last one.
    virtual void onStart() {}
    virtual void onEnd() {}
    // A section header; the name without brackets and surrounding blanks. false: the keys of this
    // section are not delivered and no onSectionEnd follows for it.
    virtual bool onSection(const std::string& name) { (void)name; return true; }
    // Ends the current section: before the next header and at the end of the text.
    virtual void onSectionEnd() {}
    // A "key=value" line inside an accepted section; both parts without surrounding blanks.
    // lineNumber counts from 1.
    virtual void onParameter(const std::string& key, const std::string& value, int lineNumber) {
        (void)key; (void)value; (void)lineNumber;
    }
    // A comment line ("#" or ";" first) as it stands, without surrounding blanks.
    virtual void onComment(const std::string& line) { (void)line; }

    virtual ~IniInterface() = default;
};

}  // namespace KessTools

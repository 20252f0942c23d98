#pragma once
// The options of a MainUnit's command line, each with what it sets in an MUConf. MUConf::set
// applies them; the MainUnit program checks its arguments against the same table, so that it
// refuses exactly the arguments the library would pass over.

#include <string>
#include <vector>

namespace KessVaro {

class MUConf;

struct MUCommandLineOption {
    const char* name;
    // Null for a switch; for an option that takes the next argument, that argument's name.
    const char* value;
    const char* help;
    void (*onSwitch)(MUConf& conf);
    void (*onValue)(MUConf& conf, const std::wstring& value);
};

// Every option, in the order a usage text lists them.
const std::vector<MUCommandLineOption>& muCommandLineOptions();
// The option with that name (the whole argument, case-sensitive), or null.
const MUCommandLineOption* findMUCommandLineOption(const std::wstring& arg);
const MUCommandLineOption* findMUCommandLineOption(const std::string& arg);

}  // namespace KessVaro

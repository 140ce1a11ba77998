#pragma once

#include <map>
#include <string>

namespace tools {

// One configuration file of "key: value" records, "#" starting a comment.
// A missing key reads as the empty text; callers decide what that means.
class ConfigLoader {
public:
    using Values = std::map<std::string, std::string>;

    explicit ConfigLoader(std::string path);
    ~ConfigLoader();

    std::string getConfigPath() const;

    // 0, or -1 when the file cannot be opened (the values read before stay).
    int loadConfig();

    // The value of the key; a missing key is entered with the empty value so
    // that a later saveConfig writes it out.
    std::string getValue(const std::string& key);

    // Refuses (false, nothing changed) a key that is not a plain name and a
    // value that could not be written back as one record.
    bool setValue(const std::string& key, std::string value);

    // Replaces the file as a whole, readable by its owner only: 0, or -1 with
    // the file left as it was.
    int saveConfig();

    const Values& values() const { return values_; }

private:
    std::string path_;
    Values values_;
};

}  // namespace tools

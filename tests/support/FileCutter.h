#pragma once
// Cuts the file work of an operation short as a killed process would: every step that changes what
// is on the disk - a file written, renamed or removed, a folder made or removed, a snapshot page
// written - is counted, and from the `cut`-th step on none happens any more (each fails, as every
// write of a process that is gone). Syncs pass until then. Without a cut it only counts, which
// tells a test how many cuts an operation has.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/PageFile.h"
#include "platform/tools/FileSeam.h"

namespace KessVaroTest {

class FileCutter {
public:
    explicit FileCutter(std::optional<std::size_t> cut = std::nullopt) : m_Cut(cut) {
        KessTools::Detail::setFileStepHook(
            [this](KessTools::Detail::FileStep step, const std::string& path) { return allow(step, path); });
        KessVaro::setPageWriteHook([this](std::uint64_t, std::size_t) {
            return allow(KessTools::Detail::FileStep::Write, "snapshot page");
        });
    }
    ~FileCutter() {
        KessTools::Detail::setFileStepHook({});
        KessVaro::setPageWriteHook({});
    }
    FileCutter(const FileCutter&) = delete;
    FileCutter& operator=(const FileCutter&) = delete;

    // The steps made, each as "<kind> <path>".
    std::vector<std::string> steps() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Steps;
    }
    bool cutOff() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bDead;
    }

private:
    bool allow(KessTools::Detail::FileStep step, const std::string& path) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bDead) return false;
        if (step == KessTools::Detail::FileStep::Sync) return true;
        if (m_Cut && m_Steps.size() >= *m_Cut) {
            m_bDead = true;
            return false;
        }
        static const char* const kinds[] = {"write", "rename", "remove", "mkdir", "rmdir", "sync"};
        m_Steps.push_back(std::string(kinds[static_cast<int>(step)]) + " " + path);
        return true;
    }

    mutable std::mutex m_Mutex;
    std::optional<std::size_t> m_Cut;
    std::vector<std::string> m_Steps;
    bool m_bDead = false;
};

}  // namespace KessVaroTest

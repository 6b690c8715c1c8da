// A vessel class for host tests: records every callback as a text line and
// lets a test hook the navigation-mode callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Orbitersdk.h"

namespace karvo::test {

class RecordingVessel : public VESSEL2 {
public:
    RecordingVessel(OBJHANDLE h, int fm) : VESSEL2(h, fm) {}

    std::vector<std::string> calls;
    // Called after the call is recorded, so the record comes before anything the hook does; when
    // empty, nothing is called.
    std::function<void(RecordingVessel&, int, bool)> onNavMode;
    std::vector<std::string> loadedLines;  // lines clbkLoadStateEx saw
    // Holds the handle from the latest clbkVisualCreated.
    VISHANDLE visual = nullptr;

    void clbkSetClassCaps(FILEHANDLE) override { calls.push_back("SetClassCaps"); }
    void clbkLoadStateEx(FILEHANDLE scn, void* status) override {
        calls.push_back("LoadStateEx");
        char* line = nullptr;
        // Reads until the scenario reader returns false; each line is copied before
        // ParseScenarioLineEx so the base class still handles it.
        while (oapiReadScenario_nextline(scn, line)) {
            loadedLines.emplace_back(line);
            ParseScenarioLineEx(line, status);
        }
    }
    void clbkPostCreation() override { calls.push_back("PostCreation"); }
    void clbkPreStep(double, double, double) override { calls.push_back("PreStep"); }
    void clbkPostStep(double, double, double) override { calls.push_back("PostStep"); }
    void clbkVisualCreated(VISHANDLE vis, int refcount) override {
        // The reference count is part of the text, e.g. "VisualCreated 1".
        calls.push_back("VisualCreated " + std::to_string(refcount));
        visual = vis;
    }
    void clbkVisualDestroyed(VISHANDLE, int) override { calls.push_back("VisualDestroyed"); }
    void clbkNavMode(int mode, bool active) override {
        // E.g. mode 3 switched on is recorded as "NavMode 3 on".
        calls.push_back("NavMode " + std::to_string(mode) + (active ? " on" : " off"));
        if (onNavMode) onNavMode(*this, mode, active);
    }
    int clbkConsumeDirectKey(char* kstate) override {
        std::string held;
        // All 256 key codes are checked in ascending order, so keys 42 and 57 held give "DirectKey
        // 42 57"; none held gives just "DirectKey".
        for (int k = 0; k < 256; ++k)
            if (KEYDOWN(kstate, static_cast<DWORD>(k))) held += " " + std::to_string(k);
        calls.push_back("DirectKey" + held);
        return 0;
    }
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override {
        // E.g. key 30 pressed with left shift held gives "BufferedKey 30 down shift".
        calls.push_back("BufferedKey " + std::to_string(key) + (down ? " down" : " up") +
                        (KEYDOWN(kstate, OAPI_KEY_LSHIFT) ? " shift" : ""));
        return 1;
    }

    bool clbkLoadGenericCockpit() override {
        calls.push_back("LoadGenericCockpit");
        return true;
    }

    // Calls whose text starts with the prefix, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        std::vector<std::string> r;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) r.push_back(c);
        return r;
    }
};

}  // namespace karvo::test

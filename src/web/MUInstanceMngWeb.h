#pragma once
// The one-page site of the instance manager: the MainUnits running in this process, each linked to
// its own status site, in the frame of StatusSite.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "mainunit/MUInstanceMngCore.h"
#include "web/StatusSite.h"

namespace KessVaro {

class MUInstanceMng;

class MUInstanceMngWeb : public StatusSite, public MUInstanceMngWebSite {
public:
    MUInstanceMngWeb();
    ~MUInstanceMngWeb() override;

    std::int32_t init(MUInstanceMng& owner, const std::string& listen) override;
    std::int32_t start() override { return startSite(); }
    std::string getListen() const override { return StatusSite::getListen(); }
    std::int32_t waitServing() override { return StatusSite::waitServing(); }

    bool getFlag(std::int32_t, std::int32_t) override { return true; }

private:
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }

    // ---- the frame
    void writeTitle(std::ostream& os) override;
    void writeHeaderName(std::ostream& os) override;
    std::string listenText() const override { return m_Listen; }

    void writeInstanceList(std::ostream& os);

    MUInstanceMng* m_pOwner = nullptr;
    std::string m_Listen;
};

}  // namespace KessVaro

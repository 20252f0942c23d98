// Writes the seed corpora of the fuzz targets: real frames, heartbeats, a local-link byte stream,
// snapshot files and a configuration, each into <out>/<Target>/. Run from the fuzz build:
//   build/fuzz/fuzz/kva_fuzz_seeds fuzz/corpus
// The files are kept in the repository; rerun after a change of the formats.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjPayloads.h"
#include "files/SnapshotRecords.h"
#include "files/SnapshotWriter.h"

using namespace KessVaro;
using KessTypes::Binary16;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

Binary16 id(int n) { return Binary16(std::int32_t{n}); }

// Copies getSize bytes from getFrame into a vector of its own, so the seed bytes outlive the
// message, which is a temporary in most callers.
Bytes frameOf(const DDIMsg& msg) { return Bytes(msg.getFrame(), msg.getFrame() + msg.getSize()); }

// Creates the target folder with its parents, then truncates any existing file, so a rerun
// replaces each seed instead of appending to it.
void save(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every field is fixed (time, random number, metadata version, name), so each run writes the same
// heartbeat bytes for the same arguments; the other-system seed passes data port 0.
HeartbeatMsg heartbeat(int mainUnit, int system, std::uint16_t dataPort) {
    HeartbeatMsg hb;
    hb.setSystemID(id(system));
    hb.setSender(EDDIEndpointType_MainUnit, id(mainUnit));
    hb.setNodeType(1);
    hb.setCurTime(1765700000000ull);
    hb.setDataPort(dataPort);
    hb.setRandomNo(4711);
    hb.setMetadataVersion(20261214);
    hb.setSystemName(u"Plant A");
    return hb;
}

// Addresses the message from service `sender` to MainUnit 1 of system 9 and appends the payload;
// the message is taken and returned by value, so the caller gets the filled copy to add role
// fields to.
template <class Msg>
Msg withPayload(Msg msg, int sender, const Bytes& payload) {
    msg.setSystemID(id(9));
    msg.setSender(EDDIEndpointType_Service, id(sender));
    msg.setReceiver(EDDIEndpointType_MainUnit, id(1));
    msg.appendPayload(payload.data(), static_cast<std::uint32_t>(payload.size()));
    return msg;
}

// Order matters: main takes frames()[3] as the publication, which is heartbeat 0, service 1,
// mainunit 2, publish 3. Inserting or reordering entries changes that seed.
std::vector<std::pair<std::string, Bytes>> frames() {
    std::vector<std::pair<std::string, Bytes>> all;
    all.emplace_back("heartbeat", frameOf(heartbeat(1, 9, 49150)));
    ServiceMsg service;
    service.setSystemID(id(9));
    service.setSender(EDDIEndpointType_Service, id(20));
    // The service frame goes to an empty MainUnit receiver, unlike the payload frames, which go to
    // MainUnit 1.
    service.setReceiver(EDDIEndpointType_MainUnit, Binary16::EMPTY);
    service.setConnState(EServiceConnState_Connected);
    service.setServiceID(id(20));
    all.emplace_back("service", frameOf(service));
    MainUnitMsg mainUnit;
    mainUnit.setSystemID(id(9));
    mainUnit.setSender(EDDIEndpointType_MainUnit, id(1));
    mainUnit.setConnState(EMUConnState_Connected);
    mainUnit.setMainUnitID(id(1));
    all.emplace_back("mainunit", frameOf(mainUnit));
    // The same payload bytes are shared by the publish, request and response frames.
    const Bytes payload{1, 0, 0, 0, 5, 0, 'h', 'e', 'l', 'l', 'o', 0x10, 0x27, 0, 0};
    PublishMsg publish = withPayload(PublishMsg(), 20, payload);
    publish.setPublisher(EDDIEndpointType_Service, id(20));
    publish.insertConsumers({id(21), id(22)}, EDDIEndpointType_Service);
    all.emplace_back("publish", frameOf(publish));
    RequestMsg request = withPayload(RequestMsg(), 20, payload);
    request.setRequester(EDDIEndpointType_Service, id(20));
    all.emplace_back("request", frameOf(request));
    ResponseMsg response = withPayload(ResponseMsg(), 20, payload);
    response.setResponder(EDDIEndpointType_MainUnit, id(1));
    response.setRequester(EDDIEndpointType_Service, id(20));
    all.emplace_back("response", frameOf(response));
    return all;
}

// A service's change of two groups of an object: the request the MainUnit reads once at intake.
Bytes objectRequest() {
    // The ObjectRequest head is written into the message before the addressing is set and before
    // the object header and groups are appended behind it.
    RequestMsg request;
    ObjectRequest head(ERequestObjType_Change);
    head.m_ObjContentType = EObjContentType_Object;
    head.write(request);
    request.setSystemID(id(9));
    request.setSender(EDDIEndpointType_Service, id(20));
    request.setReceiver(EDDIEndpointType_MainUnit, id(1));
    request.setRequester(EDDIEndpointType_Service, id(20));
    ObjHeader object;
    object.ID = id(30);
    object.TypeID = 5000;
    object.CreationTime = 1765700000000ull;
    writeObjHeader(object, request);
    // Each group header is followed by one 32-bit value of 7 times its index: 21 for group 3, 28
    // for group 4.
    for (std::uint8_t index : {3, 4}) {
        ObjGrpHeader group;
        group.GrpIdx = index;
        group.DumpPS = 4;
        group.Time = 1765700000000ull;
        group.Dim = 1;
        writeObjGrpHeader(group, request);
        writeUInt32(std::uint32_t{7} * index, request);
    }
    return frameOf(request);
}

// The writer lambda emits `used` bytes of `fill`, reports `used` as written and dim 1, and returns
// 0; group(4, 40, 5) writes 40 bytes of value 5.
GroupPageSource group(std::uint8_t grpIdx, std::size_t used, std::uint8_t fill) {
    GroupPageSource g;
    g.grpIdx = grpIdx;
    g.used = static_cast<std::uint32_t>(used);
    g.dim = 1;
    g.pagesizeMax = 4096;
    g.changeTime = 1765700000000ull;
    g.changerIdx = 1;
    g.writeContent = [used, fill](std::ostream& s, std::uint32_t& written, std::uint16_t& dim) {
        const Bytes content(used, fill);
        s.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(used));
        written = static_cast<std::uint32_t>(used);
        dim = 1;
        return 0;
    };
    return g;
}

// Three objects, one group moved to a larger page, one object deleted.
Bytes snapshot(const fs::path& scratch) {
    const std::string path = (scratch / "seed.osd").string();
    {
        // A zero-filled block of PAGE_FILE_HEADER_SIZE bytes is written first; the inner scope
        // closes this stream before writeToFile opens the file by its path.
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
        create.write(std::string(PAGE_FILE_HEADER_SIZE, '\0').data(), PAGE_FILE_HEADER_SIZE);
    }
    SnapHeader().writeToFile(path);
    // Reopened for reading and writing so the page calls can append and rewrite in place; first,
    // second and third receive a value from each append that the rewrite and the delete take back.
    std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
    std::uint64_t first = 0, second = 0, third = 0;
    appendObjectPages(stream, ObjDump(1, 0, 5000, id(1), 1000, 1), {group(3, 8, 1), group(4, 12, 2)}, first);
    appendObjectPages(stream, ObjDump(1, 0, 5000, id(2), 1000, 1), {group(3, 8, 3)}, second);
    appendObjectPages(stream, ObjDump(1, 0, 5001, id(3), 1000, 1), {group(3, 4, 4)}, third);
    // Group 4 of the first object grows from 12 to 40 bytes, more than its old content took.
    rewriteObjectPages(stream, first, {group(4, 40, 5)}, ERewriteKind_GROUP);
    deleteObjectPages(stream, second);
    // Closing flushes the page writes before the file is read back whole.
    stream.close();
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// BroadcastPort 49150 is the data port that the own-system heartbeat seed carries.
const char* const kIni =
    "# KessVaro MainUnit configuration\n"
    "[MU-General]\nName=MainUnit A\nSystemID=00000009-0000-8000-8000-000000000000\nReadSingleton=true\n"
    "DefragTime=03:30\n\n"
    "[InternalCommunication]\nPort=49148\nMsgQueueSize=2000\nReqTimeout=10000\nHeartbeatInterval=3000\n"
    "HeartbeatConsumerTime=9500\n\n"
    "[ExternalCommunication]\nEnabled=false\nListen=0.0.0.0:49149\nBroadcastIP=255.255.255.255\n"
    "BroadcastPort=49150\nNodeType=GroupNode\n\n"
    "[History]\nEnabled=true\nSwapTime=86400\nSwapSize=2048\nFilter=\n\n"
    "[Logging]\nEnabled=true\nLevel=4\nFilePath=logs\nFileSwapSize=1024\n\n"
    "[Backup]\nEnabled=false\nPeriod=1.5\nCount=3\n";

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder; anything else exits with 2.
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        return 2;
    }
    const fs::path out = argv[1];
    Bytes stream;
    for (const auto& [name, bytes] : frames()) {
        save(out / "MessageFuzz", name, bytes);
        // The transport seed is every frame but the heartbeat, back to back in the order frames()
        // returns them.
        if (name != "heartbeat") stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    save(out / "MessageFuzz", "object-request", objectRequest());
    save(out / "TransportFuzz", "session", stream);
    save(out / "HeartbeatFuzz", "own-system", frameOf(heartbeat(1, 9, 49150)));
    // MainUnit 300 of system 77 with data port 0, where the own-system seed uses MainUnit 1 of
    // system 9.
    save(out / "HeartbeatFuzz", "other-system", frameOf(heartbeat(300, 77, 0)));
    // The snapshot is built in a scratch folder under the temp directory, which is removed once
    // its bytes are saved.
    const fs::path scratch = fs::temp_directory_path() / "kva-seeds";
    fs::create_directories(scratch);
    save(out / "SnapshotReaderFuzz", "three-objects", snapshot(scratch));
    fs::remove_all(scratch);
    // The length excludes the terminating NUL, so the seed holds only the text.
    save(out / "IniFuzz", "mu.ini", Bytes(kIni, kIni + std::char_traits<char>::length(kIni)));
    // The object-dump target reads a mode byte, then the payload of a publication.
    Bytes dump{0x01};
    // frames() is built again here; entry 3 is the publish frame, whose bytes follow the mode
    // byte.
    const Bytes publish = frames()[3].second;
    dump.insert(dump.end(), publish.begin(), publish.end());
    save(out / "ObjDumpFuzz", "publication", dump);
    return 0;
}

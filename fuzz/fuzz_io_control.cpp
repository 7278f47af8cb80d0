// The IO-control requests of the UART transport, through the peripheral
// dispatch that turns every failure into the empty text: any opcode, any key
// (those of the table and others), any value (texts of every shape - huge,
// negative, empty, not numeric - integers and floating-point numbers of any
// size, NaN and infinities, booleans, lists, none), on a closed port and on
// an open pseudo-terminal. Checks that
//  - a request that fails, and every "GET", changes no setting;
//  - a "SET" that succeeds changes no other key's setting, and what "GET"
//    then returns is taken back by "SET" unchanged;
//  - no request opens or closes the port;
//  - the port the transport closed can be opened again.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/peripheral_class.h"
#include "phy/controller_class.h"
#include "phy/io_control.h"
#include "phy/uart_class.h"
#include "phy/uart_shared_state.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "IO-control invariant broken: %s\n", what.c_str());
    std::abort();
}

// A machine with one controller board and one other USB adapter, in a
// folder of its own, so that "COM_PORTS" scans something real.
struct FakeMachine {
    fs::path root;
    FakeMachine()
    {
        char templ[] = "/tmp/bkl52x-fuzz-sysfs-XXXXXX";
        if (!::mkdtemp(templ))
            fail(std::string("mkdtemp: ") + std::strerror(errno));
        root = templ;
        fs::create_directories(root / "sys/bus/usb");
        fs::create_directories(root / "sys/class/tty");
        fs::create_directories(root / "dev");
        addUsbPort("ttyACM0", "usb1/1-1", "0d28", "0204", "1-1:1.1");
        addUsbPort("ttyUSB0", "usb1/1-2", "0403", "6001", "1-2:1.0");
    }
    void addUsbPort(const char* tty, const char* device, const char* vid, const char* pid, const char* iface)
    {
        const fs::path dev = root / "sys/devices" / device;
        const fs::path ifaceDir = dev / iface;
        fs::create_directories(ifaceDir);
        std::ofstream(dev / "idVendor") << vid << "\n";
        std::ofstream(dev / "idProduct") << pid << "\n";
        std::ofstream(dev / "serial") << "S" << tty << "\n";
        fs::create_directory_symlink(root / "sys/bus/usb", ifaceDir / "subsystem");
        fs::create_directories(root / "sys/class/tty" / tty);
        fs::create_directory_symlink(ifaceDir, root / "sys/class/tty" / tty / "device");
        std::ofstream(root / "dev" / tty) << "";
    }
    std::string ttyRoot() const { return (root / "sys/class/tty").string(); }
    std::string devRoot() const { return (root / "dev").string(); }
};

// The master side of a pseudo-terminal, held for the whole run; the
// transport opens its slave as it would open the board's port.
struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0)
            fail(std::string("pseudo-terminal: ") + std::strerror(errno));
        slave = name;
    }
};

struct World {
    FakeMachine machine;
    Pty pty;
};

World& world()
{
    static World* w = new World;
    return *w;
}

std::string describe(const IOControlValue& v)
{
    struct Text {
        std::string operator()(std::monostate) const { return "none"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(long long i) const { return "int " + std::to_string(i); }
        std::string operator()(double d) const
        {
            char buf[64];
            std::snprintf(buf, sizeof buf, "double %a", d);
            return buf;
        }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
        std::string operator()(const std::vector<std::string>& l) const
        {
            std::string out = "[";
            for (const auto& s : l)
                out += s + ",";
            return out + "]";
        }
    };
    return std::visit(Text{}, v);
}

const std::vector<std::string>& keys()
{
    static const std::vector<std::string> k = UART_Class::ioControlKeys();
    return k;
}

std::vector<std::string> settings(Controller_Class& ctrl)
{
    std::vector<std::string> out;
    for (const auto& key : keys())
        out.push_back(describe(ctrl.CTRL_Update_Settings({"GET", key})));
    return out;
}

std::string anyText(FuzzedDataProvider& in)
{
    static const char* const kTexts[] = {
        "",       "115200",  "9600",     "-9600",    "0",          "-1",         "1e9",
        "1.5",    "2",       "N",        "E",        "NE",         " 115200",    "115200 ",
        "+115200", "0x1C200", "99999999999999999999", "184467440737095516160", "nan", "inf",
        "COM7",   "/dev/null", "USB VID:PID=0D28:0204", "USB", "true",   "SET",  "GET",
    };
    if (in.ConsumeBool())
        return kTexts[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kTexts / sizeof kTexts[0] - 1)];
    return in.ConsumeRandomLengthString(64);
}

IOControlValue anyValue(FuzzedDataProvider& in)
{
    static const long long kNumbers[] = {0,       1,       -1,      2,          5,          7,
                                         8,       9,       9600,    115200,     1000000,    12345,
                                         INT_MAX, INT_MIN, 1LL << 31, -(1LL << 31) - 1, LLONG_MAX, LLONG_MIN};
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0: return std::monostate{};
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<long long>();
    case 3: return kNumbers[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kNumbers / sizeof kNumbers[0] - 1)];
    case 4: { // any bit pattern: NaN, infinities, subnormals, huge
        const auto bits = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 5: return in.ConsumeFloatingPoint<double>();
    case 6: {
        std::vector<std::string> list;
        const auto n = in.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < n; ++i)
            list.push_back(anyText(in));
        return list;
    }
    default: return anyText(in);
    }
}

IOControlFrame anyFrame(FuzzedDataProvider& in)
{
    IOControlFrame f;
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: f.push_back(anyValue(in)); break; // any opcode, text or not
    case 1:
    case 2:
    case 3: f.push_back("SET"); break;
    default: f.push_back("GET"); break;
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        return f; // opcode only
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        f.push_back(in.ConsumeBool() ? anyValue(in) : IOControlValue(anyText(in)));
    else
        f.push_back(keys()[in.ConsumeIntegralInRange<std::size_t>(0, keys().size() - 1)]);
    const int extra = in.ConsumeIntegralInRange(0, 7);
    if (extra >= 1)
        f.push_back(anyValue(in));
    if (extra == 7)
        f.push_back(anyValue(in));
    return f;
}

std::string frameText(const IOControlFrame& f)
{
    std::string out = "[";
    for (const auto& v : f)
        out += describe(v) + " ";
    return out + "]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    FuzzedDataProvider in(data, size);
    const bool open = in.ConsumeBool();

    auto state = std::make_shared<UartSharedState>(0ms, w.machine.ttyRoot(), w.machine.devRoot());
    state->debugSink().setOutput(nullptr);
    Controller_Class ctrl(DEV_PERIPH_UART, state);
    UART_Class& uart = *ctrl.peripheral();
    if (open) {
        (void)ctrl.CTRL_Update_Settings({"SET", "PORT", w.pty.slave});
        if (!ctrl.CTRL_Open())
            fail("the pseudo-terminal did not open again after its last close: " + uart.openFailure());
    }

    while (in.remaining_bytes() > 0) {
        const IOControlFrame frame = anyFrame(in);
        const std::vector<std::string> before = settings(ctrl);
        const IOControlValue r = ctrl.CTRL_Update_Settings(frame);
        const std::vector<std::string> after = settings(ctrl);
        if (uart._get_isConnected() != open)
            fail("a request opened or closed the port: " + frameText(frame));

        const auto* opcode = std::get_if<std::string>(&frame[0]);
        const bool isSet = opcode && *opcode == "SET";
        if (isIoControlFailure(r) || !isSet) {
            if (after != before)
                fail("a refused request or a GET changed a setting: " + frameText(frame));
            continue;
        }
        if (describe(r) != "true")
            fail("a SET returned " + describe(r) + ": " + frameText(frame));
        const std::string& key = std::get<std::string>(frame[1]);
        for (std::size_t i = 0; i < keys().size(); ++i)
            if (keys()[i] != key && after[i] != before[i])
                fail("SET changed another key's setting (" + keys()[i] + "): " + frameText(frame));
        if (key == "COM_PORTS")
            continue; // "GET" gives the list, "SET" takes a prefix
        const IOControlValue got = ctrl.CTRL_Update_Settings({"GET", key});
        if (isIoControlFailure(ctrl.CTRL_Update_Settings({"SET", key, got})))
            fail("SET refused what GET returned (" + describe(got) + "): " + frameText(frame));
        if (settings(ctrl) != after)
            fail("SET of what GET returned changed a setting: " + frameText(frame));
    }
    if (open && !ctrl.CTRL_Close())
        fail("the open port did not close");
    return 0;
}

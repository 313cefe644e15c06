/*
 * Carries out one command on the simulated world: installing it, listing its phones, or changing
 * one phone's plug state, faults or data. RunWorldCommand finds the command by its first word and
 * hands it the remaining arguments and the two output streams. Commands for a single phone go
 * through WithPhone, which checks the argument count and finds the phone, and those that set
 * faults go on through OnPhone to a FaultControl. Each command answers an exit code, and
 * RunWorldCommand turns exceptions into messages and prints the usage text for a usage error.
 */
#include "sim/tool/WorldCommands.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/Root.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Install.h"
#include "sim/phone/Reset.h"
#include "sim/phone/World.h"

namespace sim {

namespace {

// Printed whole for any usage error, so a command or fault added to the tables below needs its
// line here too.
constexpr const char* kUsage =
    "usage: ruvsim COMMAND\n"
    "  install                      create the root's default world and register the servers\n"
    "  list                         the phones of the world, their connections, state and faults\n"
    "  plug SERIAL                  the phone answers again\n"
    "  unplug SERIAL                every call to the phone answers 0x80200006\n"
    "  fault SERIAL busy N          the next N calls answer 0x80200005\n"
    "  fault SERIAL not-ready N     the next N calls answer 0x80200008\n"
    "  fault SERIAL lose-connection-after N\n"
    "                               N more calls are answered, then the phone is unplugged\n"
    "  fault SERIAL storage-full on|off\n"
    "  fault SERIAL unreadable NAME reading a file of that name answers 0x80200009\n"
    "  fault SERIAL transfer-delay-ms N\n"
    "  answer-call SERIAL OPERATION CODE COUNT [AFTER [NAME]]\n"
    "                               after AFTER calls of the connectivity-API operation\n"
    "                               (OstrumReadFile ...), of the file or folder NAME when\n"
    "                               given, the next COUNT answer CODE (0x... or decimal)\n"
    "  clear SERIAL                 the phone shows no fault and is plugged in\n"
    "  reset SERIAL                 a factory reset: the user's contacts, calendar, messages\n"
    "                               and bookmarks are erased\n"
    "The root is RUVAPI_ROOT (else a per-user folder); the world is RUVSIM_WORLD\n"
    "(else <root>/world).\n";

constexpr int kDone = 0;
constexpr int kFailed = 1;
// Besides being the exit code, this answer makes RunWorldCommand print the usage text, so a
// command returns it without writing a message of its own.
constexpr int kUsageError = 2;

// A command's arguments after its name, and where it writes.
struct Invocation {
  std::vector<std::string> arguments;
  std::ostream& out;
  std::ostream& errors;
};

// Takes decimal digits only, and the whole text must be used. "12" gives 12, while an empty text,
// "12x", "-1" and "4294967296" (one past the largest uint32_t) give nothing.
std::optional<uint32_t> Number(const std::string& text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A result code: "0x" and hex digits, or decimal.
std::optional<uint32_t> Code(const std::string& text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return Number(text);
  uint32_t value = 0;
  // Parsing starts after the prefix because from_chars does not accept "0x" itself. "0x80200006"
  // gives 2149580806, and a bare "0x" gives nothing.
  const char* begin = text.data() + 2;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size() || end == begin) return std::nullopt;
  return value;
}

// Upper case applies to the digits only and nothing is padded: 2149580806 gives "0x80200006" and
// 10 gives "0xA".
std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

// Lists the faults that are set, separated by spaces, under the names the fault command takes; two
// busy calls and a full storage give "busy=2 storage-full". The unplugged state is not included,
// as List prints it on its own.
std::string FaultSummary(const DeviceFaults& faults) {
  std::string summary;
  const auto add = [&](const std::string& fault) { summary += (summary.empty() ? "" : " ") + fault; };
  // Tested for presence, not for zero, so a limit that has come down to 0 is still shown.
  if (faults.loseConnectionAfter) add("lose-connection-after=" + std::to_string(*faults.loseConnectionAfter));
  if (faults.busyCalls != 0) add("busy=" + std::to_string(faults.busyCalls));
  if (faults.notReadyCalls != 0) add("not-ready=" + std::to_string(faults.notReadyCalls));
  if (faults.storageFull) add("storage-full");
  for (const std::string& name : faults.unreadableFiles) add("unreadable=" + name);
  if (faults.transferDelayMs != 0) add("transfer-delay-ms=" + std::to_string(faults.transferDelayMs));
  for (const CallAnswer& call : faults.callAnswers) {
    // Two answers of 0x80200009 to OstrumReadFile for a.txt, after 3 other calls, read
    // "answer-call=OstrumReadFile(a.txt):0x80200009x2+3". The file name and the "+3" are left out
    // when they are empty or zero.
    add("answer-call=" + call.operation + (call.fileName.empty() ? "" : "(" + call.fileName + ")") + ":" +
        Hex(call.code) + "x" + std::to_string(call.count) + (call.after != 0 ? "+" + std::to_string(call.after) : ""));
  }
  return summary.empty() ? "none" : summary;
}

// The mode the phone's ConML side is in, with its drives; nothing when normal.
std::string TaskProtocolMode(const Device& device) {
  const PhoneBURMode mode = DataOwnerStore(device).Contents().mode;
  if (mode.name == PhoneModeNormal) return {};
  std::string text = "  mode " + mode.name;
  // Comparing addresses, not texts, finds the first drive, so a name that occurs twice still gets
  // its comma. Drives C and E give " drives C,E".
  for (const std::string& drive : mode.drives) text += (&drive == &mode.drives.front() ? " drives " : ",") + drive;
  return text;
}

int Install(Invocation& call) {
  if (!call.arguments.empty()) return kUsageError;
  InstallRoot();
  call.out << "root " << platform::RootFolder() << "\nworld " << WorldFolder().string() << "\nservers "
           << StandInFolder().string() << "\n";
  return kDone;
}

// Writes one line for each phone as it goes. If reading a phone throws, the lines already written
// stay and RunWorldCommand reports the failure.
int List(Invocation& call) {
  if (!call.arguments.empty()) return kUsageError;
  for (const Device& device : Devices()) {
    // Read once per phone, so the serial, connections, plug state and faults on a line come from
    // the same reading.
    const DeviceDescription description = device.Description();
    call.out << description.serial << "  type " << Hex(description.deviceType);
    for (const DeviceConnection& connection : description.connections) {
      call.out << "  connection " << connection.id << " media " << Hex(connection.media);
    }
    if (description.backupMode != "normal") call.out << "  mode " << description.backupMode;
    if (description.deviceType == TaskProtocolDeviceType) call.out << TaskProtocolMode(device);
    call.out << "  " << (description.faults.unplugged ? "unplugged" : "plugged")
             << "  faults: " << FaultSummary(description.faults) << "\n";
  }
  return kDone;
}

// A fault by its name: how it is set from its value, false for a value it does not take.
using FaultSetter = std::function<bool(FaultControl&, const std::string&)>;

// Makes a setter for faults whose value is a plain number. A text Number refuses leaves the
// control untouched and answers false, which Fault turns into a usage error; 0 is a number and is
// passed on.
FaultSetter Counted(void (FaultControl::*set)(uint32_t)) {
  return [set](FaultControl& control, const std::string& value) {
    const std::optional<uint32_t> number = Number(value);
    if (number) (control.*set)(*number);
    return number.has_value();
  };
}

// Built on the first call and shared afterwards. The keys are the words typed on the command line,
// and an unknown key is a usage error.
const std::map<std::string, FaultSetter>& FaultSetters() {
  static const std::map<std::string, FaultSetter> setters = {
      {"busy", Counted(&FaultControl::AnswerBusy)},
      {"not-ready", Counted(&FaultControl::AnswerNotReady)},
      {"lose-connection-after", Counted(&FaultControl::LoseConnectionAfter)},
      {"transfer-delay-ms", Counted(&FaultControl::SlowTransfers)},
      {"storage-full",
       [](FaultControl& control, const std::string& value) {
         // Only these two exact words are taken; anything else changes nothing.
         if (value != "on" && value != "off") return false;
         control.FillStorage(value == "on");
         return true;
       }},
      {"unreadable",
       [](FaultControl& control, const std::string& value) {
         if (value.empty()) return false;
         control.FailReading(value);
         return true;
       }},
  };
  return setters;
}

// Runs `change` on the phone the first argument names.
int WithPhone(Invocation& call, size_t arguments, const std::function<int(const Device&)>& change) {
  // The count includes the serial and must match exactly. Callers pass at least 1, which is what
  // makes reading the first argument below valid.
  if (call.arguments.size() != arguments) return kUsageError;
  const std::optional<Device> device = FindDevice(std::string_view(call.arguments.front()));
  if (!device) {
    call.errors << "ruvsim: no phone " << call.arguments.front() << " in " << WorldFolder().string() << "\n";
    // An unknown phone is a failure, not a usage error, so the message appears without the usage
    // text.
    return kFailed;
  }
  return change(*device);
}

// Does what WithPhone does, with a FaultControl that lives just as long as the change; the
// change's answer becomes the command's.
int OnPhone(Invocation& call, size_t arguments, const std::function<int(FaultControl&)>& change) {
  return WithPhone(call, arguments, [&](const Device& device) {
    FaultControl control(device);
    return change(control);
  });
}

int Plug(Invocation& call) {
  return OnPhone(call, 1, [](FaultControl& control) {
    control.PlugIn();
    return kDone;
  });
}

int Unplug(Invocation& call) {
  return OnPhone(call, 1, [](FaultControl& control) {
    control.Unplug();
    return kDone;
  });
}

int Clear(Invocation& call) {
  return OnPhone(call, 1, [](FaultControl& control) {
    control.Clear();
    return kDone;
  });
}

int Reset(Invocation& call) {
  return WithPhone(call, 1, [](const Device& device) {
    ResetPhone(device);
    return kDone;
  });
}

int Fault(Invocation& call) {
  // Checked before the arguments are indexed; WithPhone would check the count too, but only after
  // they had been read. The three are the serial, the fault's name and its value.
  if (call.arguments.size() != 3) return kUsageError;
  const auto setter = FaultSetters().find(call.arguments[1]);
  // An unknown fault name is a usage error even when the phone does not exist. A bad value is
  // noticed only once the phone is found, because the setter needs its control.
  if (setter == FaultSetters().end()) return kUsageError;
  const std::string& value = call.arguments[2];
  return OnPhone(call, 3, [&](FaultControl& control) { return setter->second(control, value) ? kDone : kUsageError; });
}

// Arguments are the serial, operation, code and count, then optionally the calls to let through
// first and a file or folder name. The name is told by position, so giving one means giving the
// number before it, if only as 0.
int AnswerCall(Invocation& call) {
  const size_t count = call.arguments.size();
  if (count < 4 || count > 6) return kUsageError;
  const std::optional<uint32_t> code = Code(call.arguments[2]);
  const std::optional<uint32_t> answers = Number(call.arguments[3]);
  // A number left out means 0, while one that is present but unreadable stays empty and is refused
  // below. Code 0x80200005, count 2 and after 1 thus let one call through before two busy answers.
  const std::optional<uint32_t> after = count > 4 ? Number(call.arguments[4]) : std::optional<uint32_t>(0);
  if (!code || !answers || !after) return kUsageError;
  const std::string name = count > 5 ? call.arguments[5] : std::string();
  // The actual count is passed on, so WithPhone's exact check holds for four, five or six
  // arguments.
  return OnPhone(call, count, [&](FaultControl& control) {
    control.AnswerCall(call.arguments[1], *code, *answers, *after, name);
    return kDone;
  });
}

}  // namespace

int RunWorldCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors) {
  static const std::map<std::string, int (*)(Invocation&)> commands = {
      {"install", Install}, {"list", List},   {"plug", Plug},
      {"unplug", Unplug},   {"fault", Fault}, {"clear", Clear}, {"reset", Reset},
      {"answer-call", AnswerCall},
  };
  // Having no arguments is treated like an unknown command, which also keeps front() from being
  // called on an empty vector.
  const auto command = arguments.empty() ? commands.end() : commands.find(arguments.front());
  int answer = kUsageError;
  if (command != commands.end()) {
    // The command's own name is dropped, so index 0 in each command is its first real argument.
    Invocation call{{arguments.begin() + 1, arguments.end()}, out, errors};
    try {
      answer = command->second(call);
    } catch (uint32_t code) {
      // The simulator throws its result codes as plain uint32_t values, which are no
      // std::exception and need this handler of their own. They are shown in hex, the way the
      // usage text writes them.
      errors << "ruvsim: " << arguments.front() << " failed: " << Hex(code) << "\n";
      answer = kFailed;
    } catch (const std::exception& failure) {
      errors << "ruvsim: " << arguments.front() << " failed: " << failure.what() << "\n";
      answer = kFailed;
    }
  }
  // Reached for an unknown command as well as for one that refused its arguments. A failure with
  // its own message answers 1 and does not print the usage.
  if (answer == kUsageError) errors << kUsage;
  return answer;
}

}  // namespace sim

// Messages about a configuration file, on the stream the caller chose.
#include "config_parser/diagnostics.h"

namespace Quorvex::config_parser {

// A file that is not a configuration at all would otherwise print a message for every line.
constexpr int kMaxMessages = 20;

void Diagnostics::print(int line, const char *kind, const std::string &what) {
    if (stream_ == nullptr || printed_ > kMaxMessages) {
        return;
    }
    if (++printed_ > kMaxMessages) {
        std::fprintf(stream_, "%s: further messages are not shown\n", name_.c_str());
    } else if (line > 0) {
        std::fprintf(stream_, "%s:%d: %s: %s\n", name_.c_str(), line, kind, what.c_str());
    } else {
        std::fprintf(stream_, "%s: %s: %s\n", name_.c_str(), kind, what.c_str());
    }
    std::fflush(stream_);
}

}  // namespace Quorvex::config_parser

// Errors as values. A routine that may stop the run returns a Status (or a Result<T>)
// instead of ending the process; the run driver prints a stopped Status's message and
// ends the run with its exit code, in one place.
#pragma once
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace morva {

// Where a stopped run's message is printed.
enum class MessageStream : unsigned char { error_stream, console };

class [[nodiscard]] Status {
   public:
    // The run goes on.
    Status() = default;
    static Status ok() { return Status(); }

    // The run stops with exit_code (0 included: "File is empty." stops a run that did no
    // wrong) after message is printed, as it stands, on stream.
    static Status stop(int exit_code, std::string message,
                       MessageStream stream = MessageStream::error_stream) {
        Status status;
        status.stopped_ = true;
        status.exit_code_ = exit_code;
        status.message_ = std::move(message);
        status.stream_ = stream;
        return status;
    }

    bool is_ok() const { return !stopped_; }
    bool stopped() const { return stopped_; }
    int exit_code() const { return exit_code_; }
    const std::string& message() const { return message_; }
    MessageStream stream() const { return stream_; }

   private:
    bool stopped_ = false;
    int exit_code_ = 0;
    std::string message_;
    MessageStream stream_ = MessageStream::error_stream;
};

// The system's text for errno and a line end: what followed "Unable to ..." lines when
// they were printed where they happened.
inline std::string error_text(int error = errno) { return std::string(std::strerror(error)) + "\n"; }

// A value or the Status that stopped its making.
template <typename T>
class [[nodiscard]] Result {
   public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its Result
    Result(Status status) : status_(std::move(status)) {}  // NOLINT: so does a stop

    bool is_ok() const { return status_.is_ok(); }
    const Status& status() const { return status_; }
    T& value() { return value_; }
    const T& value() const { return value_; }

   private:
    T value_{};
    Status status_;
};

}  // namespace morva

// Returns a stopped Status from the calling routine; the routine returns Status (or a
// Result, which a Status converts to).
#define MORVA_RETURN_IF_STOPPED(expression)                         \
    do {                                                            \
        ::morva::Status morva_status_ = (expression);               \
        if (morva_status_.stopped()) return morva_status_;          \
    } while (0)

// Puts a Result's value into target (declared by the caller), or returns the Status that
// stopped its making from the calling routine.
#define MORVA_ASSIGN_OR_RETURN(target, expression)                  \
    do {                                                            \
        auto morva_result_ = (expression);                          \
        if (!morva_result_.is_ok()) return morva_result_.status();  \
        target = std::move(morva_result_.value());                  \
    } while (0)

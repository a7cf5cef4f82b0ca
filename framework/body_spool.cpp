/*
 * Copies a body stream chunk by chunk into a temporary file, then hands the file over as a shared
 * object that can be read at any offset. Spooler does the writing through its friend access, while
 * spool_body drives it from the stream's two callbacks. Those share one heap state, holding the
 * file and the reason for stopping, which the end callback turns into the answer.
 */
#include "framework/body_spool.h"

#include <limits>

namespace quvo::framework {

class Spooler {
 public:
  static std::shared_ptr<SpooledBody> open() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
      return nullptr;
    auto body = std::make_shared<SpooledBody>();
    body->file_.reset(file);
    // Unbuffered: chunks go straight to the file and reads straight into the caller's buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return body;
  }
  static bool append(SpooledBody& body, std::span<const std::uint8_t> chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), body.file_.get()) != chunk.size())
      return false;
    body.size_ += chunk.size();
    return true;
  }
};

std::optional<std::size_t> SpooledBody::read_at(std::uint64_t offset,
                                                std::span<std::uint8_t> into) {
  // At the end itself the answer is 0, but past it there is none: with 10 bytes, offset 10 gives 0
  // and offset 11 gives nothing.
  if (offset >= size_ || into.empty())
    return offset > size_ ? std::nullopt : std::optional<std::size_t>(0);
  // fseek takes a long, so a larger offset is refused before the cast. The seek is also what C
  // requires between writing a stream and reading it.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
    return std::nullopt;
  }
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset));
  const std::size_t got = std::fread(into.data(), 1, wanted, file_.get());
  // `wanted` is at least 1 here, so reading nothing is a failure and must not look like the end.
  if (got == 0)
    return std::nullopt;
  return got;
}

void spool_body(
    BodyStream& stream, std::uint64_t max_bytes, std::chrono::milliseconds within,
    std::function<void(std::expected<std::shared_ptr<SpooledBody>, SpoolFailure>)> done) {
  const auto declared = stream.declared_length();
  if (declared && *declared > max_bytes) {
    done(std::unexpected(SpoolFailure::too_large));
    return;
  }
  auto body = Spooler::open();
  if (!body) {
    done(std::unexpected(SpoolFailure::no_file));
    return;
  }
  struct Spooling {
    std::shared_ptr<SpooledBody> body;
    std::optional<SpoolFailure> failure;
  };
  auto spooling = std::make_shared<Spooling>(Spooling{std::move(body), std::nullopt});
  stream.read(
      [spooling, max_bytes](std::span<const std::uint8_t> chunk) {
        // The stored size stays within the limit, so this subtraction cannot wrap. With a limit of
        // 12 and 8 stored, a chunk of 4 fits and one of 5 stops the stream.
        if (chunk.size() > max_bytes - spooling->body->size()) {
          spooling->failure = SpoolFailure::too_large;
          return false;
        }
        if (!Spooler::append(*spooling->body, chunk)) {
          spooling->failure = SpoolFailure::no_file;
          return false;
        }
        return true;
      },
      [spooling, done = std::move(done)](std::expected<void, std::string> end) {
        // The recorded reason comes first, so a stop made by the chunk callback keeps its own
        // cause however the stream reports its end.
        if (spooling->failure)
          done(std::unexpected(*spooling->failure));
        else if (!end)
          done(std::unexpected(SpoolFailure::unreadable));
        else
          done(std::move(spooling->body));
      },
      within);
}

}  // namespace quvo::framework

// The output of one connection: its cap, its queue and its gather sends, over the record alone.
#include "net/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace parlowen::net_detail {
namespace {

// Counts `written` bytes of the write in progress as sent.
void Advance(Connection& c, std::size_t written) {
  // With bodies of 10 and 20 bytes and head_offset 4, 16 written bytes finish the first body with
  // 6 and leave head_offset at 10 in the second.
  while (written > 0) {
    const Bytes& body = c.writing[c.head];
    const std::size_t rest = body->size() - c.head_offset;
    if (written < rest) {
      c.head_offset += written;
      return;
    }
    written -= rest;
    // The full size goes at once, since QueueOutput added it at once; a partly sent body still
    // counts in full.
    c.unsent -= body->size();
    if (body == c.whole) c.whole.reset();
    ++c.head;
    c.head_offset = 0;
  }
}

}  // namespace

bool QueueBeyondCap(Connection& c, const Bytes& body) {
  const std::size_t size = body->size();
  // The body let past the cap is not counted against it until it has been written.
  const std::size_t counted = c.unsent - (c.whole ? c.whole->size() : 0);
  const bool fits = counted <= kMaxUnsentOutput && size <= kMaxUnsentOutput - counted;
  if (!fits) {
    if (c.whole || !c.queued.empty() || size > kMaxSingleBody) return false;
    c.whole = body;
  }
  c.unsent += size;
  c.queued.push_back(body);
  return true;
}

void DropQueued(Connection& c) {
  for (const Bytes& body : c.queued) {
    c.unsent -= body->size();
    if (body == c.whole) c.whole.reset();
  }
  c.queued.clear();
}

bool BeginWrite(Connection& c) {
  if (c.queued.empty()) return false;
  // The swap relies on `writing` being empty, as EndWrite leaves it; bodies still in it would land
  // back in the queue.
  std::swap(c.writing, c.queued);
  c.head = 0;
  c.head_offset = 0;
  return true;
}

SendProgress SendSome(Connection& c, std::error_code& error) {
  iovec gather[kMaxGather];
  while (c.head < c.writing.size()) {
    std::size_t count = 0;
    std::size_t offered = 0;
    bool whole_offered = false;
    for (std::size_t i = c.head; i < c.writing.size() && count < kMaxGather; ++i, ++count) {
      const Bytes& body = c.writing[i];
      const std::size_t skip = count == 0 ? c.head_offset : 0;
      gather[count].iov_base = const_cast<char*>(body->data() + skip);
      gather[count].iov_len = body->size() - skip;
      offered += body->size() - skip;
      whole_offered = whole_offered || body == c.whole;
    }
    msghdr message{};
    message.msg_iov = gather;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(c.socket.native_handle(), &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SendProgress::kSocketFull;
      error = std::error_code(errno, std::system_category());
      return SendProgress::kFailed;
    }
    if (static_cast<std::size_t>(sent) == offered) {
      // Everything offered went out: the count is settled from the figures gathered before the
      // send, without reading the bodies again (the send has pushed them out of the cache).
      c.unsent -= offered + c.head_offset;
      if (whole_offered) c.whole.reset();
      c.head += count;
      c.head_offset = 0;
      continue;
    }
    Advance(c, static_cast<std::size_t>(sent));
    return c.head < c.writing.size() ? SendProgress::kSocketFull : SendProgress::kAllSent;
  }
  return SendProgress::kAllSent;
}

void EndWrite(Connection& c) {
  // After a complete send `head` is at the end and nothing is subtracted; after a failure this
  // takes off the bodies from `head` on, including a partly sent one.
  for (std::size_t i = c.head; i < c.writing.size(); ++i) {
    c.unsent -= c.writing[i]->size();
    if (c.writing[i] == c.whole) c.whole.reset();
  }
  c.writing.clear();
  c.head = 0;
  c.head_offset = 0;
}

}  // namespace parlowen::net_detail

#include "bus/nats_bus.h"

#include <nats/nats.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace parlowen {

bool IsValidSubject(std::string_view subject, bool wildcards) {
  if (subject.empty() || subject.size() > 255) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = subject.find('.', start);
    const std::string_view token =
        subject.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (token.empty()) return false;
    for (char c : token) {
      if (c < 33 || c > 126) return false;
      if ((c == '*' || c == '>') && (!wildcards || token.size() != 1)) return false;
    }
    if (token == ">" && dot != std::string_view::npos) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

namespace {

Status BusError(std::string_view what, natsStatus s) {
  const StatusCode code = s == NATS_NO_SERVER || s == NATS_CONNECTION_CLOSED ||
                                  s == NATS_INSUFFICIENT_BUFFER || s == NATS_TIMEOUT ||
                                  s == NATS_NOT_YET_CONNECTED || s == NATS_IO_ERROR
                              ? StatusCode::kUnavailable
                              : StatusCode::kIoError;
  return Status::Error(std::string(what) + ": " + natsStatus_GetText(s), code);
}

}  // namespace

// The client calls back on its own threads with a pointer to this object (or to one of its
// subscriptions). The destructor closes the connection and waits until the client reports the
// connection and every subscription closed, so no call arrives after it. What is posted to the
// server thread carries `alive_`, which only that thread reads and clears.
class NatsBus::Impl {
 public:
  struct Sub {
    Impl* impl;
    Handler handler;
    natsSubscription* sub = nullptr;
  };

  explicit Impl(asio::io_context& io) : io_(io), alive_(std::make_shared<bool>(true)) {}

  ~Impl() {
    *alive_ = false;
    if (conn_ != nullptr) {
      natsConnection_Close(conn_);
      std::unique_lock lock(mu_);
      closed_cv_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return closed_ && completed_ == subs_.size(); });
    }
    for (auto& sub : subs_) natsSubscription_Destroy(sub->sub);
    if (conn_ != nullptr) natsConnection_Destroy(conn_);
    if (opts_ != nullptr) natsOptions_Destroy(opts_);
  }

  Status Connect(std::string_view url, BusOptions options) {
    if (conn_ != nullptr) return Status::Invalid("the bus is connected already");
    if (!url.starts_with("nats://") || url.find('@') != std::string_view::npos || url.size() <= 7) {
      return Status::Invalid("the bus is named as nats://HOST:PORT, without credentials");
    }
    options_ = std::move(options);
    const std::string text(url);
    natsStatus s = natsOptions_Create(&opts_);
    if (s == NATS_OK) s = natsOptions_SetURL(opts_, text.c_str());
    if (s == NATS_OK) s = natsOptions_SetName(opts_, "parlowen");
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts_, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts_, options_.reconnect_wait.count());
    if (s == NATS_OK) s = natsOptions_SetTimeout(opts_, options_.connect_timeout.count());
    if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts_, options_.reconnect_buffer_bytes);
    if (s == NATS_OK) s = natsOptions_SetNoEcho(opts_, options_.no_echo);
    if (s == NATS_OK) s = natsOptions_SetSendAsap(opts_, options_.send_at_once);
    if (s == NATS_OK && options_.write_deadline.count() > 0) {
      s = natsOptions_SetWriteDeadline(opts_, options_.write_deadline.count());
    }
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts_, &Impl::OnLost, this);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts_, &Impl::OnBack, this);
    if (s == NATS_OK) s = natsOptions_SetClosedCB(opts_, &Impl::OnClosed, this);
    if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts_, &Impl::OnError, this);
    if (s != NATS_OK) return BusError("cannot set up the bus connection", s);
    s = natsConnection_Connect(&conn_, opts_);
    if (s != NATS_OK) {
      conn_ = nullptr;
      return BusError("cannot connect to the bus", s);
    }
    return Status::Ok();
  }

  Status Publish(std::string_view subject, std::string_view payload) {
    if (!IsValidSubject(subject)) return Status::Invalid("not a subject of the bus");
    if (conn_ == nullptr)
      return Status::Error("not connected to the bus", StatusCode::kUnavailable);
    const std::string text(subject);
    natsStatus s = natsConnection_Publish(conn_, text.c_str(), payload.data(),
                                          static_cast<int>(payload.size()));
    return s == NATS_OK ? Status::Ok() : BusError("cannot publish on the bus", s);
  }

  Status Subscribe(std::string_view subject, Handler handler) {
    if (!IsValidSubject(subject, true)) return Status::Invalid("not a subject of the bus");
    if (conn_ == nullptr)
      return Status::Error("not connected to the bus", StatusCode::kUnavailable);
    auto sub = std::make_unique<Sub>(Sub{this, std::move(handler)});
    const std::string text(subject);
    natsStatus s =
        natsConnection_Subscribe(&sub->sub, conn_, text.c_str(), &Impl::OnMessage, sub.get());
    if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub->sub, &Impl::OnComplete, this);
    if (s != NATS_OK) {
      if (sub->sub != nullptr) natsSubscription_Destroy(sub->sub);
      return BusError("cannot subscribe on the bus", s);
    }
    std::lock_guard lock(mu_);
    subs_.push_back(std::move(sub));
    return Status::Ok();
  }

  Status Flush(std::chrono::milliseconds timeout) {
    if (conn_ == nullptr)
      return Status::Error("not connected to the bus", StatusCode::kUnavailable);
    natsStatus s = natsConnection_FlushTimeout(conn_, timeout.count());
    return s == NATS_OK ? Status::Ok() : BusError("the bus did not answer", s);
  }

  std::atomic<std::uint64_t> dropped_{0};

 private:
  // Counts a message of `size` bytes as waiting for the server thread, unless that would pass
  // either bound.
  bool Admit(std::size_t size) {
    if (waiting_.fetch_add(1, std::memory_order_relaxed) >= options_.max_waiting_messages) {
      waiting_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    if (waiting_bytes_.fetch_add(size, std::memory_order_relaxed) + size >
        options_.max_waiting_bytes) {
      waiting_bytes_.fetch_sub(size, std::memory_order_relaxed);
      waiting_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return true;
  }

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* sub = static_cast<Sub*>(closure);
    Impl* self = sub->impl;
    const auto size = static_cast<std::size_t>(natsMsg_GetDataLength(msg));
    if (size > self->options_.max_message_bytes || !self->Admit(size)) {
      self->dropped_.fetch_add(1, std::memory_order_relaxed);
      natsMsg_Destroy(msg);
      return;
    }
    std::string subject = natsMsg_GetSubject(msg);
    std::string payload(natsMsg_GetData(msg), size);
    natsMsg_Destroy(msg);
    asio::post(self->io_, [self, sub, alive = self->alive_, size, subject = std::move(subject),
                           payload = std::move(payload)]() mutable {
      if (!*alive) return;
      self->waiting_.fetch_sub(1, std::memory_order_relaxed);
      self->waiting_bytes_.fetch_sub(size, std::memory_order_relaxed);
      sub->handler(std::move(subject), std::move(payload));
    });
  }

  void Tell(bool lost) {
    asio::post(io_, [this, alive = alive_, lost] {
      if (!*alive) return;
      const auto& f = lost ? options_.lost : options_.back;
      if (f) f();
    });
  }
  static void OnLost(natsConnection*, void* closure) { static_cast<Impl*>(closure)->Tell(true); }
  static void OnBack(natsConnection*, void* closure) { static_cast<Impl*>(closure)->Tell(false); }
  static void OnClosed(natsConnection*, void* closure) {
    auto* self = static_cast<Impl*>(closure);
    std::lock_guard lock(self->mu_);
    self->closed_ = true;
    self->closed_cv_.notify_all();
  }
  static void OnComplete(void* closure) {
    auto* self = static_cast<Impl*>(closure);
    std::lock_guard lock(self->mu_);
    ++self->completed_;
    self->closed_cv_.notify_all();
  }
  static void OnError(natsConnection*, natsSubscription*, natsStatus err, void* closure) {
    if (err == NATS_SLOW_CONSUMER) {
      static_cast<Impl*>(closure)->dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  asio::io_context& io_;
  std::shared_ptr<bool> alive_;
  BusOptions options_;
  natsOptions* opts_ = nullptr;
  natsConnection* conn_ = nullptr;
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> waiting_bytes_{0};
  std::mutex mu_;
  std::condition_variable closed_cv_;
  bool closed_ = false;
  std::size_t completed_ = 0;
  std::vector<std::unique_ptr<Sub>> subs_;
};

NatsBus::NatsBus(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
NatsBus::~NatsBus() = default;

Status NatsBus::Connect(std::string_view url, BusOptions options) {
  return impl_->Connect(url, std::move(options));
}
Status NatsBus::Publish(std::string_view subject, std::string_view payload) {
  return impl_->Publish(subject, payload);
}
Status NatsBus::Subscribe(std::string_view subject, Handler handler) {
  return impl_->Subscribe(subject, std::move(handler));
}
Status NatsBus::Flush(std::chrono::milliseconds timeout) {
  return impl_->Flush(timeout);
}
std::uint64_t NatsBus::dropped() const {
  return impl_->dropped_.load(std::memory_order_relaxed);
}

}  // namespace parlowen

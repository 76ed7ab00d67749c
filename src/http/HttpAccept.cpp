#include "http/HttpAccept.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <limits>
#include <vector>

#include "http/HttpSession.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using TCore = THttpApiServer::TCore;

namespace {

std::string RemoteAddressText(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

// Makes room for a newcomer: closes the connection (of `address` only, when given) that has held
// its place longest without a whole request, idle or still sending its head. A client that
// opens connections and never finishes a request so loses its oldest one first, and a newcomer
// that sends its request at once is the last to go. False when every such connection has a
// request in hand.
bool CloseLongestWaiting(TCore& core, const std::string* address) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Declared before the lock, as are the picks passed over: should one of them be the last
    // owner of its session, the session goes after the lock is let go (a session going takes the
    // lock to leave the list).
    std::shared_ptr<THttpSession> oldest;
    std::vector<std::shared_ptr<THttpSession>> passedOver;
    int64_t since = std::numeric_limits<int64_t>::max();
    {
      std::lock_guard<std::mutex> hold(core.Loop.SessionsLock);
      for (THttpSession* s : core.Loop.Sessions) {
        const int64_t t = s->WaitingSince();
        if (t > 0 && t < since && (!address || s->RemoteIP() == *address)) {
          if (auto held = s->weak_from_this().lock()) {
            if (oldest) passedOver.push_back(std::move(oldest));
            oldest = std::move(held);
            since = t;
          }
        }
      }
    }
    if (!oldest) return false;
    if (oldest->ClaimWaiting(since)) {
      oldest->Abort();
      return true;
    }
  }
  return false;
}

// Counts the new connection in, making room when its address or the server is at its limit; false
// when there is none to make (the connection is then counted out again).
bool Admit(TCore& core, const std::string& address) {
  const TCore::TCounted held = core.AdmitConnection(address);
  const bool room = held.OfAddress >= core.Limits.MaxConnectionsPerAddress ? CloseLongestWaiting(core, &address)
                    : held.Total >= core.Limits.MaxConnections             ? CloseLongestWaiting(core, nullptr)
                                                                           : true;
  if (!room) core.ReleaseConnection(address);
  return room;
}

// The listener's next accept, unless the front end drains. Under core.Lock, which StopAccepting
// holds while it closes the listeners, so a listener is never armed and closed at once.
void AcceptAgain(const std::shared_ptr<TCore>& core, TCore::TListener* listener) {
  std::lock_guard<std::mutex> hold(core->Lock);
  if (!core->Draining.load()) Accept(core, listener);
}

}  // namespace

void Accept(const std::shared_ptr<TCore>& core, TCore::TListener* listener) {
  TEventLoop& loop = core->Loop;
  listener->Acceptor.async_accept(
      *loop.Io, [core, listener, &loop](boost::system::error_code ec, tcp::socket socket) {
        if (core->Stopping.load() || core->Draining.load()) return;  // a client taken now is closed
        if (ec) {
          if (ec == net::error::operation_aborted) return;
          // Out of descriptors or memory: pause instead of spinning on the failing accept.
          std::lock_guard<std::mutex> hold(core->Lock);
          if (core->Draining.load()) return;
          listener->Retry.expires_after(std::chrono::milliseconds(50));
          listener->Retry.async_wait([core, listener](boost::system::error_code ec2) {
            if (!ec2) AcceptAgain(core, listener);
          });
          return;
        }
        std::string address = RemoteAddressText(socket);
        if (!Admit(*core, address)) {
          socket.close(ec);
        } else {
          socket.set_option(tcp::no_delay(true), ec);
          auto owner = socket.get_executor();
          net::post(owner, [session = std::make_shared<THttpSession>(std::move(socket), core, loop, listener->Port,
                                                                     std::move(address))] { session->Start(); });
        }
        AcceptAgain(core, listener);
      });
}

void StopAccepting(TCore& core) {
  {
    std::lock_guard<std::mutex> hold(core.Lock);
    core.Draining.store(true);
    boost::system::error_code ignored;
    for (auto& listener : core.Listeners) {
      listener->Acceptor.close(ignored);
      listener->Retry.cancel();
    }
  }
  // A connection that takes its next request from here on closes by itself (THttpSession checks
  // Draining after it marks itself waiting), so every waiting one is seen by one side or the other.
  std::vector<std::shared_ptr<THttpSession>> waiting;
  {
    std::lock_guard<std::mutex> hold(core.Loop.SessionsLock);
    for (THttpSession* s : core.Loop.Sessions)
      if (s->WaitingSince() > 0)
        if (auto held = s->weak_from_this().lock()) waiting.push_back(std::move(held));
  }
  for (auto& s : waiting) {
    const int64_t since = s->WaitingSince();
    if (since > 0 && s->ClaimWaiting(since)) s->Abort();
  }
}

boost::system::error_code Listen(tcp::acceptor& acceptor, const std::optional<net::ip::address>& address,
                                 uint16_t port) {
  boost::system::error_code ec, ignored;
  auto bind = [&](const tcp::endpoint& ep) {
    acceptor.open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6() && !address) acceptor.set_option(net::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) acceptor.close(ignored);
  };
  if (address) {
    bind(tcp::endpoint(*address, port));
    return ec;
  }
  bind(tcp::endpoint(net::ip::address_v6::any(), port));
  if (ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available ||
      ec == net::error::no_protocol_option) {
    ec.clear();
    bind(tcp::endpoint(net::ip::address_v4::any(), port));
  }
  return ec;
}

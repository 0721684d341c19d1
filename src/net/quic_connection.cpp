// QUIC client connection (ngtcp2 + GnuTLS over an Asio UDP socket) whose every wait can be cancelled.
#include "net/quic_connection.hpp"

#include "net/shared_load.hpp"
#include "net/tls_context.hpp"
#include "runtime/select.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>

namespace tw::net {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

namespace {

// TLS 1.3 only, as QUIC requires; the middlebox compatibility mode has no place in QUIC.
constexpr const char* tls_priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// Size of both the receive and the send buffer; no UDP payload is larger, so a received datagram
// is never cut short.
constexpr std::size_t datagram_max = 65536;
// Datagrams read in one go before the answers (ACKs, credit) are written.
constexpr int receive_batch = 64;

// Nanoseconds since steady_clock's epoch, the time base handed to ngtcp2; client_arm_timer turns
// ngtcp2's expiry back into a steady_clock time point on the same epoch.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t to_ns(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Tells literal addresses apart from names, so that client_init can leave SNI out for them.
bool is_ip_address(const std::string& name) {
  error_code ec;
  (void)asio::ip::make_address(name, ec);
  return !ec;
}

// GnuTLS's name for a TLS alert number, or "alert N" when GnuTLS knows none.
std::string alert_name(std::uint64_t alert) {
  const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  return name ? name : fmt::format("alert {}", alert);
}

// The roots a session checks the server's certificate against. Read only once set up, so
// sessions on any thread share one.
struct QuicRoots {
  // Owns one GnuTLS credentials handle, which the destructor frees once; copying is deleted so
  // that no two objects ever free the same handle.
  QuicRoots() = default;
  QuicRoots(const QuicRoots&) = delete;
  QuicRoots& operator=(const QuicRoots&) = delete;
  ~QuicRoots() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
  gnutls_certificate_credentials_t credentials = nullptr;
};

using QuicRootsResult = SharedLoad<QuicRoots>::Result;

// `trusted_ca_file`, or the system's roots plus those the environment names (the same roots as
// the OpenSSL clients).
QuicRootsResult load_roots(const std::string& trusted_ca_file, const ExtraTrustedRoots& extra) {
  auto roots = std::make_shared<QuicRoots>();
  if (gnutls_certificate_allocate_credentials(&roots->credentials) != 0) return std::string("TLS setup failed: no memory");
  int count = 0;
  if (trusted_ca_file.empty()) {
    // Each add returns a count of certificates or a negative GnuTLS error. Errors from the extra
    // file or folders count as zero, so the other sources still apply.
    const int system_roots = gnutls_certificate_set_x509_system_trust(roots->credentials);
    count = std::max(system_roots, 0);
    if (!extra.file.empty())
      count += std::max(
          gnutls_certificate_set_x509_trust_file(roots->credentials, extra.file.c_str(), GNUTLS_X509_FMT_PEM), 0);
    for (const auto& folder : extra.folders)
      count += std::max(
          gnutls_certificate_set_x509_trust_dir(roots->credentials, folder.c_str(), GNUTLS_X509_FMT_PEM), 0);
    // When nothing was added, the system call's own result is restored, so a negative error from
    // it reaches the message below; a zero result still reads as no trusted certificates.
    if (count == 0) count = system_roots;
  } else {
    count = gnutls_certificate_set_x509_trust_file(roots->credentials, trusted_ca_file.c_str(), GNUTLS_X509_FMT_PEM);
  }
  if (count <= 0) return fmt::format("TLS setup failed: no trusted certificates ({})", gnutls_strerror(count));
  return roots;
}

// The system's roots are read once, off the runtime's threads, and shared by every connection;
// read again only when the environment names other extra roots. A file of the caller's own is
// small and read for each connection.
asio::awaitable<SharedLoad<QuicRoots>::Outcome> trusted_roots(const std::string& trusted_ca_file,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              runtime::WatchReceiver<bool>& stop) {
  using Outcome = SharedLoad<QuicRoots>::Outcome;
  // A caller's own file bypasses the shared cache, the stop signal and the deadline: it is loaded
  // directly and reported as a finished load.
  if (!trusted_ca_file.empty()) co_return Outcome(std::in_place_index<1>, load_roots(trusted_ca_file, {}));
  static auto* const system_roots = new SharedLoad<QuicRoots>;  // never destroyed: its thread may outlive main
  // GnuTLS tears its state down when the library is unloaded at exit, unless someone still holds
  // it: this hold is never given back, so a read still running at the end of the program (or
  // never ending, on a hung mount) is not cut off mid-way.
  static const int gnutls_kept = gnutls_global_init();
  (void)gnutls_kept;
  auto extra = extra_trusted_roots();
  std::string key = trusted_roots_key(extra);
  // Named first: GCC 12 copies a temporary built inside a co_await operand wrongly.
  SharedLoad<QuicRoots>::Build build = [extra] { return load_roots({}, extra); };
  // Waits for the shared load, bounded by the deadline and cut short by a change on `stop`; the
  // outcome's index tells which, as connect reads it (0 stop, 1 loaded or failed, 2 timed out).
  co_return co_await system_roots->get(std::move(key), std::move(build), deadline, &stop);
}

}  // namespace

namespace detail {

// Bytes the client queued on its control stream. ngtcp2 keeps pointers into them until they are
// acknowledged, so chunks never move (deque end insertions keep elements in place).
struct ControlOutbox {
  // base plus the sizes of all chunks equals total; chunks are dropped only from the front, once
  // fully acknowledged.
  std::deque<std::string> chunks;
  std::uint64_t base = 0;   // stream offset of chunks.front()
  std::uint64_t total = 0;  // bytes queued so far
  std::uint64_t sent = 0;   // bytes the transport has taken
};

// The bytes received on one server unidirectional stream. `read` is how far read_exact has
// consumed, and `accepted` marks a stream already handed out by next_uni_stream.
struct UniBuffer {
  std::string data;
  std::size_t read = 0;
  bool fin = false;
  bool reset = false;
  bool accepted = false;
  bool released = false;  // the application is done; only the FIN is still awaited
};

// All connection state in one place; shared with the pending socket and timer handlers, so it
// outlives a QuicConnection dropped mid-operation until they have run.
class QuicImpl : public std::enable_shared_from_this<QuicImpl> {
 public:
  // conn_ref lets the ngtcp2 crypto callbacks find the connection from the TLS session, which
  // points to conn_ref (see client_init). user_data is this object, whose address stays fixed
  // because it lives behind a shared_ptr.
  QuicImpl(const asio::any_io_executor& executor, udp::endpoint remote, std::string server_name, QuicOptions options,
           std::shared_ptr<const QuicRoots> roots)
      : socket(executor), timer(executor), remote(remote), server_name(std::move(server_name)),
        options(std::move(options)), roots(std::move(roots)) {
    conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicImpl*>(ref->user_data)->conn; };
    conn_ref.user_data = this;
  }
  QuicImpl(const QuicImpl&) = delete;
  QuicImpl& operator=(const QuicImpl&) = delete;
  // The connection is deleted before the TLS session it uses.
  ~QuicImpl() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
  }

  std::string client_init();
  void client_start_read();
  void client_read(const std::uint8_t* data, std::size_t size, ngtcp2_tstamp ts);
  void client_write();
  void client_arm_timer();
  void client_handle_expiry();
  void client_close(std::uint64_t application_code, std::string_view reason);
  void client_fail_local(int liberr);
  void client_fail(std::string text);
  void abort() noexcept;
  void release_stream(std::int64_t id);

  // Every state change bumps version and wakes at most one parked waiter; the waiter is cleared so
  // that each registration is woken only once.
  void notify() {
    ++version;
    if (auto woken = std::exchange(waiter, nullptr)) runtime::detail::wake_now(woken);
  }
  // Any recorded error, including a close the caller asked for, makes later calls return that
  // text.
  [[nodiscard]] bool failed() const { return !last_error.empty(); }

  // Callbacks' members (see the on_* functions).
  int handshake_completed();
  int stream_open(std::int64_t id);
  int recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t size);
  int stream_ended(std::int64_t id);
  int acked_control(std::uint64_t offset, std::uint64_t size);

  udp::socket socket;
  asio::steady_timer timer;
  udp::endpoint remote;
  // Filled by every receive; datagrams whose sender is not `remote` are ignored.
  udp::endpoint sender;
  std::string server_name;
  QuicOptions options;
  ngtcp2_path_storage path{};
  ngtcp2_crypto_conn_ref conn_ref{};
  std::shared_ptr<const QuicRoots> roots;  // outlives the session, which points to them
  gnutls_session_t session = nullptr;
  ngtcp2_conn* conn = nullptr;

  bool handshake_done = false;
  bool closed = false;      // no more packets go out: closed, draining or failed
  bool aborted = false;
  std::string last_error;   // first error wins
  // Stays -1 until open_control_stream succeeds; write_control refuses to queue bytes before then.
  std::int64_t control_id = -1;
  ControlOutbox outbox;
  // Everything received on the control stream; control_read is how much of it read_control_byte
  // has handed out.
  std::string control_in;
  std::size_t control_read = 0;
  bool control_ended = false;
  // Server unidirectional streams by id, kept from stream_open until released and ended. The map
  // is ordered, so next_uni_stream offers lower ids first.
  std::map<std::int64_t, UniBuffer> uni;
  std::vector<std::int64_t> refused;  // streams whose further data is refused (STOP_SENDING) at the next write

  // Counts notify calls; a waiter compares it with the value it saw to know that something
  // changed.
  std::uint64_t version = 0;
  std::shared_ptr<runtime::detail::Waiter> waiter;
  // rx holds one received datagram at a time, and tx holds one packet being written.
  std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(datagram_max);
  std::vector<std::uint8_t> tx = std::vector<std::uint8_t>(datagram_max);
};

namespace {

// user_data is the QuicImpl passed to ngtcp2_conn_client_new in client_init.
QuicImpl& impl_of(void* user_data) { return *static_cast<QuicImpl*>(user_data); }

void on_rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
}

// A new connection id and its stateless reset token both come from GnuTLS's generator; if either
// fails, the callback fails.
int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  return 0;
}

int on_handshake_completed(ngtcp2_conn*, void* user_data) { return impl_of(user_data).handshake_completed(); }

int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) { return impl_of(user_data).stream_open(id); }

int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                        std::size_t size, void* user_data, void*) {
  return impl_of(user_data).recv_stream_data(flags, id, data, size);
}

// A closed stream and a reset stream are handled alike: stream_ended decides by what the buffer
// already holds.
int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
  return impl_of(user_data).stream_ended(id);
}

int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user_data, void*) {
  return impl_of(user_data).stream_ended(id);
}

int on_acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t size,
                                void* user_data, void*) {
  auto& impl = impl_of(user_data);
  // Acknowledgements matter only for the control stream, whose outbox must keep its chunks until
  // they are acknowledged.
  return id == impl.control_id ? impl.acked_control(offset, size) : 0;
}

// Formats one ngtcp2 log line into a fixed buffer, so longer lines are cut at 1023 characters, and
// passes it to the caller's trace function.
void on_trace(void* user_data, const char* format, ...) {
  std::array<char, 1024> line{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  auto& impl = impl_of(user_data);
  if (impl.options.trace) impl.options.trace(line.data());
}

// Null entries are callbacks this client does not handle. The ngtcp2_crypto helpers do the
// handshake, packet protection, key updates and Retry, and the rest report to QuicImpl through
// user_data.
constexpr ngtcp2_callbacks client_callbacks{
    .client_initial = ngtcp2_crypto_client_initial_cb,
    .recv_client_initial = nullptr,
    .recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb,
    .handshake_completed = on_handshake_completed,
    .recv_version_negotiation = nullptr,
    .encrypt = ngtcp2_crypto_encrypt_cb,
    .decrypt = ngtcp2_crypto_decrypt_cb,
    .hp_mask = ngtcp2_crypto_hp_mask_cb,
    .recv_stream_data = on_recv_stream_data,
    .acked_stream_data_offset = on_acked_stream_data_offset,
    .stream_open = on_stream_open,
    .stream_close = on_stream_close,
    .recv_stateless_reset = nullptr,
    .recv_retry = ngtcp2_crypto_recv_retry_cb,
    .extend_max_local_streams_bidi = nullptr,
    .extend_max_local_streams_uni = nullptr,
    .rand = on_rand,
    .get_new_connection_id = on_get_new_connection_id,
    .remove_connection_id = nullptr,
    .update_key = ngtcp2_crypto_update_key_cb,
    .path_validation = nullptr,
    .select_preferred_addr = nullptr,
    .stream_reset = on_stream_reset,
    .extend_max_remote_streams_bidi = nullptr,
    .extend_max_remote_streams_uni = nullptr,
    .extend_max_stream_data = nullptr,
    .dcid_status = nullptr,
    .handshake_confirmed = nullptr,
    .recv_new_token = nullptr,
    .delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb,
    .delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb,
    .recv_datagram = nullptr,
    .ack_datagram = nullptr,
    .lost_datagram = nullptr,
    .get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb,
    .stream_stop_sending = nullptr,
    .version_negotiation = ngtcp2_crypto_version_negotiation_cb,
    .recv_rx_key = nullptr,
    .recv_tx_key = nullptr,
    .tls_early_data_rejected = nullptr,
};

// QUIC stream ids carry their type in the two low bits, and 0x3 marks a server-initiated
// unidirectional stream, the only kind kept in `uni`. For example, ids 3 and 7 pass, but the
// client's bidirectional id 0 does not.
bool is_server_uni(std::int64_t id) { return (id & 0x3) == 0x3; }

std::string describe_peer_close(const ngtcp2_ccerr& error) {
  // A null reason reads as empty, whatever reasonlen says.
  std::string reason(reinterpret_cast<const char*>(error.reason), error.reason ? error.reasonlen : 0);
  const std::string suffix = reason.empty() ? "" : ": " + reason;
  switch (error.type) {
    case NGTCP2_CCERR_TYPE_APPLICATION:
      return fmt::format("closed by peer: application error {}{}", error.error_code, suffix);
    case NGTCP2_CCERR_TYPE_TRANSPORT:
      // Transport codes in the crypto range carry a TLS alert: the code minus NGTCP2_CRYPTO_ERROR
      // is the alert number handed to alert_name. Every other close type reads "reset by peer".
      if (error.error_code >= NGTCP2_CRYPTO_ERROR && error.error_code <= NGTCP2_CRYPTO_ERROR + 0xff)
        return fmt::format("closed by peer: TLS alert {}{}", alert_name(error.error_code - NGTCP2_CRYPTO_ERROR), suffix);
      return fmt::format("closed by peer: transport error {:#x}{}", error.error_code, suffix);
    default:
      return "reset by peer";
  }
}

}  // namespace

std::string QuicImpl::client_init() {
  error_code ec;
  // IPv4 only. The socket is bound to any local address with port 0, so the system picks the port,
  // and is made non-blocking for the synchronous batch reads and sends. A non-IPv4 remote is
  // refused only after all that.
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return ec.message();
  if (!remote.address().is_v4()) return fmt::format("invalid remote address: {}", remote.address().to_string());
  // The local endpoint, with its chosen port, becomes one half of the ngtcp2 path.
  const udp::endpoint local = socket.local_endpoint(ec);
  if (ec) return ec.message();

  // Early data is enabled with the end-of-early-data message left out, since QUIC carries no such
  // message.
  if (int rv = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0)
    return fmt::format("TLS setup failed: {}", gnutls_strerror(rv));
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(options.alpn.data()),
                      static_cast<unsigned>(options.alpn.size())};
  // The steps are chained through rv so that the first failure is the one reported; the ngtcp2
  // helper's own failure is mapped to a GnuTLS code so it shares the same message.
  int rv = gnutls_priority_set_direct(session, tls_priority, nullptr);
  if (rv == 0) rv = ngtcp2_crypto_gnutls_configure_client_session(session) == 0 ? 0 : GNUTLS_E_INTERNAL_ERROR;
  if (rv == 0) rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, roots->credentials);
  // ALPN is mandatory, and handshake_completed checks the server's choice once more.
  if (rv == 0) rv = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  // SNI cannot carry an IP address; the certificate check still names it.
  if (rv == 0 && !is_ip_address(server_name))
    rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
  if (rv != 0) return fmt::format("TLS setup failed: {}", gnutls_strerror(rv));
  // The session points to conn_ref so that callbacks on the GnuTLS side can reach the connection;
  // the certificate is checked against server_name, whether it is an IP literal or not.
  gnutls_session_set_ptr(session, &conn_ref);
  gnutls_session_set_verify_cert(session, server_name.c_str(), 0);

  ngtcp2_path_storage_init(&path, local.data(), local.size(), remote.data(), remote.size(), nullptr);

  // Random initial destination and source connection ids; the destination id is longer than
  // ngtcp2's minimum for an Initial.
  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = NGTCP2_MIN_INITIAL_DCIDLEN + 10;
  scid.datalen = 16;
  on_rand(dcid.data, dcid.datalen, nullptr);
  on_rand(scid.data, scid.datalen, nullptr);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  // handshake_timeout here is what connect left of the overall deadline, not the caller's original
  // value.
  settings.handshake_timeout = to_ns(options.handshake_timeout);
  if (options.trace) settings.log_printf = on_trace;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // The server may open no bidirectional streams and at most quic_max_uni_streams unidirectional
  // ones; release_stream raises that limit by one for each stream let go.
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = quic_max_uni_streams;
  params.initial_max_stream_data_bidi_local = quic_control_stream_window;
  params.initial_max_stream_data_uni = quic_uni_stream_window;
  // Flow-control windows come from the shared constants: one for the control stream, one per
  // server stream and one for the connection as a whole.
  params.initial_max_data = quic_connection_window;
  params.max_idle_timeout = to_ns(options.idle_timeout);

  rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path.path, NGTCP2_PROTO_VER_V1, &client_callbacks, &settings,
                              &params, nullptr, this);
  // An empty string means success; connect treats any text as the setup error.
  if (rv != 0) return fmt::format("QUIC setup failed: {}", ngtcp2_strerror(rv));
  // Links the TLS session to the connection so that ngtcp2's crypto helpers drive the handshake
  // through it.
  ngtcp2_conn_set_tls_native_handle(conn, session);
  return {};
}

void QuicImpl::client_start_read() {
  // The handler keeps the impl alive. An abort or a closed socket ends it silently, and any other
  // error still re-arms the read unless the connection is closed.
  socket.async_receive_from(asio::buffer(rx), sender, [self = shared_from_this()](error_code ec, std::size_t size) {
    if (self->aborted || ec == asio::error::operation_aborted) return;
    if (!ec && !self->closed) {
      const auto ts = now_ns();
      if (self->sender == self->remote) self->client_read(self->rx.data(), size, ts);
      // Whatever else is queued on the socket goes through before the answers are written.
      for (int i = 1; i < receive_batch && !self->closed; ++i) {
        error_code more;
        // The socket is non-blocking, so this call fails with would_block once the queue is empty,
        // which ends the batch; at most receive_batch datagrams are taken per wake.
        const auto n = self->socket.receive_from(asio::buffer(self->rx), self->sender, 0, more);
        if (more) break;
        if (self->sender == self->remote) self->client_read(self->rx.data(), n, ts);
      }
      // Writing after the batch lets one set of packets acknowledge everything read; waiters are
      // then woken to look at the new state.
      self->client_write();
      self->notify();
    }
    if (!self->closed) self->client_start_read();
  });
}

// Draining means the peer closed, so the error is described from its close frame; a dropped
// connection simply fails; any other error is ours, so the peer is told through client_fail_local.
void QuicImpl::client_read(const std::uint8_t* data, std::size_t size, ngtcp2_tstamp ts) {
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn, &path.path, &info, data, size, ts);
  if (rv == 0) return;
  if (rv == NGTCP2_ERR_DRAINING) {
    client_fail(describe_peer_close(*ngtcp2_conn_get_ccerr(conn)));
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    client_fail("connection dropped");
    return;
  }
  client_fail_local(rv);
}

void QuicImpl::client_write() {
  if (closed || !conn) return;
  // Streams queued by release_stream or recv_stream_data are refused first, so their STOP_SENDING
  // can ride in the packets written below.
  for (const auto id : std::exchange(refused, {})) (void)ngtcp2_conn_shutdown_stream_read(conn, 0, id, 0);
  const auto ts = now_ns();
  // Packets are sized to the path's current limit and never past the buffer.
  const std::size_t max_payload = std::min(tx.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(conn));
  bool control_blocked = false;
  for (;;) {
    std::array<ngtcp2_vec, 8> pieces{};
    std::size_t count = 0;
    std::int64_t stream_id = -1;
    // Gathers up to 8 pieces of unsent control data, skipping what the transport already took. For
    // example, with chunks "abc" (base 0) and "defg" and sent 2, the first chunk gives "c" (skip
    // 2) and the second gives "defg" whole.
    if (control_id >= 0 && !control_blocked && outbox.sent < outbox.total) {
      std::uint64_t offset = outbox.base;
      for (auto& chunk : outbox.chunks) {
        const std::uint64_t end = offset + chunk.size();
        if (end > outbox.sent && count < pieces.size()) {
          const std::size_t skip = outbox.sent > offset ? outbox.sent - offset : 0;
          pieces[count].base = reinterpret_cast<std::uint8_t*>(chunk.data()) + skip;
          pieces[count].len = chunk.size() - skip;
          ++count;
        }
        offset = end;
      }
      stream_id = control_id;
    }
    ngtcp2_ssize taken = -1;
    ngtcp2_pkt_info info{};
    const auto written = ngtcp2_conn_writev_stream(conn, &path.path, &info, tx.data(), max_payload, &taken,
                                                   NGTCP2_WRITE_STREAM_FLAG_NONE, stream_id, pieces.data(), count, ts);
    if (written < 0) {
      // When the control stream cannot take data, the loop goes on without it, so acks and other
      // frames still go out.
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
          written == NGTCP2_ERR_STREAM_NOT_FOUND) {
        control_blocked = true;
        continue;
      }
      client_fail_local(static_cast<int>(written));
      return;
    }
    // sent advances by what the transport took, which may be only part of what was offered; the
    // rest is offered again in the next pass.
    if (taken > 0) outbox.sent += static_cast<std::uint64_t>(taken);
    // Zero bytes written means there is nothing left to send for now.
    if (written == 0) break;
    error_code ignored;  // a lost datagram is the transport's to repair
    socket.send_to(asio::buffer(tx.data(), static_cast<std::size_t>(written)), remote, 0, ignored);
  }
  // Every write ends by re-arming the timer from ngtcp2's new expiry.
  client_arm_timer();
}

void QuicImpl::client_arm_timer() {
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
  // UINT64_MAX means nothing is scheduled, so no wait is left pending. Setting a new expiry
  // cancels the previous wait, whose handler then returns on its error.
  if (expiry == UINT64_MAX) {
    timer.cancel();
    return;
  }
  timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  timer.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->aborted || self->closed) return;
    self->client_handle_expiry();
  });
}

void QuicImpl::client_handle_expiry() {
  // Zero means ngtcp2 has done its timed work and packets may be due. An idle timeout ends the
  // connection without sending anything; other errors close it with a frame through
  // client_fail_local.
  const int rv = ngtcp2_conn_handle_expiry(conn, now_ns());
  if (rv == 0) {
    client_write();
  } else if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    client_fail("timed out");
  } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    client_fail_local(rv);
  } else {
    client_fail_local(rv);
  }
  notify();
}

void QuicImpl::client_close(std::uint64_t application_code, std::string_view reason) {
  if (closed || !conn) return;
  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  // A single CONNECTION_CLOSE carrying the caller's application code and reason is sent, with no
  // wait for the peer; afterwards `closed` stops all reads, writes and timer work.
  ngtcp2_ccerr_set_application_error(&error, application_code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                     reason.size());
  ngtcp2_pkt_info info{};
  const auto written = ngtcp2_conn_write_connection_close(conn, &path.path, &info, tx.data(), tx.size(), &error,
                                                          now_ns());
  if (written > 0) {
    error_code ignored;
    socket.send_to(asio::buffer(tx.data(), static_cast<std::size_t>(written)), remote, 0, ignored);
  }
  closed = true;
  // A close the caller asked for still counts as failed(), so later calls report "connection
  // closed" unless an earlier error is already recorded.
  if (last_error.empty()) last_error = "connection closed";
  timer.cancel();
  notify();
}

// A failure found on our side: the peer hears why, then the connection is gone.
void QuicImpl::client_fail_local(int liberr) {
  std::string text;
  // A crypto error is explained first by the certificate check, whose status GnuTLS prints; when
  // there is none, by the TLS alert ngtcp2 saw.
  if (liberr == NGTCP2_ERR_CRYPTO) {
    const unsigned status = session ? gnutls_session_get_verify_cert_status(session) : 0;
    gnutls_datum_t printed{};
    if (status != 0 && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &printed, 0) == 0) {
      text = fmt::format("TLS handshake failed: certificate verify failed: {}",
                         std::string_view(reinterpret_cast<const char*>(printed.data), printed.size));
      gnutls_free(printed.data);
    } else {
      text = fmt::format("TLS handshake failed: {}", alert_name(ngtcp2_conn_get_tls_alert(conn)));
    }
  } else if (liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    text = "handshake timed out";
  } else {
    text = ngtcp2_strerror(liberr);
  }
  if (!closed && conn) {
    ngtcp2_ccerr error;
    ngtcp2_ccerr_default(&error);
    // For crypto errors the close frame carries the TLS alert; otherwise it carries the error
    // mapped from the ngtcp2 code.
    if (liberr == NGTCP2_ERR_CRYPTO)
      ngtcp2_ccerr_set_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
    else
      ngtcp2_ccerr_set_liberr(&error, liberr, nullptr, 0);
    ngtcp2_pkt_info info{};
    const auto written = ngtcp2_conn_write_connection_close(conn, &path.path, &info, tx.data(), tx.size(), &error,
                                                            now_ns());
    if (written > 0) {
      error_code ignored;
      socket.send_to(asio::buffer(tx.data(), static_cast<std::size_t>(written)), remote, 0, ignored);
    }
  }
  client_fail(std::move(text));
}

void QuicImpl::client_fail(std::string text) {
  // The first recorded error is kept; later calls only make sure the connection is closed and that
  // waiters see it.
  if (last_error.empty()) last_error = std::move(text);
  closed = true;
  timer.cancel();
  notify();
}

void QuicImpl::abort() noexcept {
  // Closing the socket completes the pending receive with operation_aborted, and `aborted` makes
  // the timer and read handlers return without touching the connection.
  aborted = true;
  closed = true;
  error_code ignored;
  socket.close(ignored);
  timer.cancel();
}

int QuicImpl::handshake_completed() {
  gnutls_datum_t selected{};
  // A server that picks another protocol, or none, fails the callback. The message is stored
  // first, so it stays in place of the generic error that ngtcp2 then returns to client_read.
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != options.alpn) {
    if (last_error.empty()) last_error = fmt::format("TLS handshake failed: the server did not agree to ALPN \"{}\"", options.alpn);
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  handshake_done = true;
  return 0;
}

int QuicImpl::stream_open(std::int64_t id) {
  // Only server unidirectional streams are tracked; try_emplace leaves an existing entry as it is.
  if (is_server_uni(id)) uni.try_emplace(id);
  return 0;
}

int QuicImpl::recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t size) {
  const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
  if (id == control_id) {
    control_in.append(reinterpret_cast<const char*>(data), size);
    control_ended = control_ended || fin;
    // Bounded by the stream's own window; only the connection's share is handed back.
    ngtcp2_conn_extend_max_offset(conn, size);
    return 0;
  }
  auto found = uni.find(id);
  // Data for a stream that is not tracked, because it was already erased or is of another kind, is
  // dropped.
  if (found == uni.end()) return 0;
  auto& buffer = found->second;
  if (buffer.released) {
    // Bytes past the message: nobody reads them, so the server is asked to stop.
    ngtcp2_conn_extend_max_offset(conn, size);
    // Further data without a FIN refuses the stream at the next write; its FIN erases the entry.
    if (size > 0 && !fin) refused.push_back(id);
    if (fin) uni.erase(found);
    return 0;
  }
  // Credit for buffered bytes is not handed back here; release_stream returns it, so unread data
  // stays bounded by the connection window.
  buffer.data.append(reinterpret_cast<const char*>(data), size);
  buffer.fin = buffer.fin || fin;
  return 0;
}

int QuicImpl::stream_ended(std::int64_t id) {
  if (id == control_id) {
    control_ended = true;
  } else if (auto found = uni.find(id); found != uni.end()) {
    // A released stream has nothing left to wait for and is erased. An unreleased one that ends
    // without its FIN is marked reset, so read_exact can tell the two endings apart.
    if (found->second.released)
      uni.erase(found);
    else if (!found->second.fin)
      found->second.reset = true;
  }
  return 0;
}

int QuicImpl::acked_control(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t acked_end = offset + size;
  // Drops only chunks that end at or before the acknowledged end; a partly acknowledged chunk
  // stays, since ngtcp2 may still point into it. For example, with chunks of 3 and 4 bytes at base
  // 0 and an ack of 0..5, the first goes (base becomes 3) and the second stays.
  while (!outbox.chunks.empty() && outbox.base + outbox.chunks.front().size() <= acked_end) {
    outbox.base += outbox.chunks.front().size();
    outbox.chunks.pop_front();
  }
  return 0;
}

// A stream read exactly to its end usually has only its FIN still in flight; refusing it then
// would cancel a stream the server is about to finish, so it is kept until the FIN arrives.
void QuicImpl::release_stream(std::int64_t id) {
  auto found = uni.find(id);
  if (found == uni.end()) return;
  auto& buffer = found->second;
  const bool ended = buffer.fin || buffer.reset;
  if (conn && !closed) {
    // Letting go of a stream lets the server open one more and returns credit for everything it
    // buffered; unread bytes on a stream that has not ended ask the server to stop sending.
    ngtcp2_conn_extend_max_streams_uni(conn, 1);
    ngtcp2_conn_extend_max_offset(conn, buffer.data.size());
    if (!ended && buffer.read < buffer.data.size()) refused.push_back(id);
  }
  if (ended || closed) {
    uni.erase(found);
  } else {
    buffer.released = true;
    buffer.data = std::string();
  }
  // Writes at once so the new limits and any STOP_SENDING reach the server.
  client_write();
}

}  // namespace detail

namespace {

// A select() source that is ready once the connection's state moved past `seen`.
class QuicEventSource {
 public:
  using result_type = std::monostate;
  QuicEventSource(detail::QuicImpl& impl, std::uint64_t seen) : impl_(&impl), seen_(seen) {}
  std::optional<std::monostate> try_take() {
    if (impl_->version != seen_) return std::monostate{};
    return std::nullopt;
  }
  template <typename Executor>
  void arm(const std::shared_ptr<runtime::detail::Waiter>& waiter, const Executor&) {
    // Only one waiter is held, and a later arm replaces it. The check right after catches a change
    // that happened between try_take and arm.
    impl_->waiter = waiter;
    if (impl_->version != seen_) runtime::detail::wake_now(waiter);
  }

 private:
  detail::QuicImpl* impl_;
  std::uint64_t seen_;
};

// Returns once any change after `seen` is notified; callers re-check their own condition
// afterwards.
asio::awaitable<void> wait_for_change(detail::QuicImpl& impl, std::uint64_t seen) {
  (void)co_await runtime::select(runtime::SelectOrder::given, QuicEventSource(impl, seen));
}

}  // namespace

asio::awaitable<std::variant<bool, QuicConnection::ConnectResult>> QuicConnection::connect(
    udp::endpoint server, std::string server_name, QuicOptions options, runtime::WatchReceiver<bool>& stop) {
  using Outcome = std::variant<bool, ConnectResult>;
  // A stop or a cancel that came before the attempt keeps its Initial from going out.
  if (auto changed = stop.poll_change()) co_return Outcome(std::in_place_index<0>, *changed);
  // A cancellation already requested throws, like any cancelled wait, before anything is sent.
  const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
  if (cancel_state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  // Reading the roots counts within the handshake's time; the handshake gets what is left.
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
  auto roots = co_await trusted_roots(options.trusted_ca_file, deadline, stop);
  // From the roots load, index 0 is a stop change, index 2 is the deadline, and index 1 holds
  // either the roots or their load error.
  if (roots.index() == 0) co_return Outcome(std::in_place_index<0>, std::get<0>(roots));
  if (roots.index() == 2) co_return Outcome(std::in_place_index<1>, std::string("handshake timed out"));
  auto& loaded = std::get<1>(roots);
  if (!loaded) co_return Outcome(std::in_place_index<1>, std::move(loaded.error()));
  // What is left of the deadline becomes the handshake timeout. For example, with 10 s allowed and
  // the roots read in 3 s, the handshake gets about 7 s.
  options.handshake_timeout = deadline - std::chrono::steady_clock::now();
  if (options.handshake_timeout <= std::chrono::steady_clock::duration::zero())
    co_return Outcome(std::in_place_index<1>, std::string("handshake timed out"));
  auto executor = co_await asio::this_coro::executor;
  auto impl = std::make_shared<detail::QuicImpl>(executor, server, std::move(server_name), std::move(options),
                                                 std::move(*loaded));
  QuicConnection connection(impl);  // releases the socket on every early exit, cancellation included
  if (auto setup_error = impl->client_init(); !setup_error.empty())
    co_return Outcome(std::in_place_index<1>, std::move(setup_error));
  // Reading starts before the first Initial goes out, so the server's answer finds a receive
  // already pending.
  impl->client_start_read();
  impl->client_write();

  // Checks come in order: stop, then failure, then a finished handshake, and only then a wait for
  // a stop change or any connection change. A stop wins over a handshake that completed at the
  // same moment.
  for (;;) {
    if (auto changed = stop.poll_change()) co_return Outcome(std::in_place_index<0>, *changed);
    if (impl->failed()) co_return Outcome(std::in_place_index<1>, impl->last_error);
    if (impl->handshake_done) co_return Outcome(std::in_place_index<1>, std::move(connection));
    auto woke = co_await runtime::select(runtime::SelectOrder::given, runtime::on_change(stop),
                                         QuicEventSource(*impl, impl->version));
    if (woke.index() == 0) co_return Outcome(std::in_place_index<0>, std::get<0>(woke));
  }
}

QuicConnection::~QuicConnection() {
  // A moved-from connection has no impl. Otherwise the peer is told with code 0 unless the
  // connection is already closed, then the socket is closed; the impl itself lives on until
  // pending handlers have run.
  if (!impl_) return;
  impl_->client_close(0, {});
  impl_->abort();
}

udp::endpoint QuicConnection::remote_endpoint() const { return impl_->remote; }

boost::system::result<void, std::string> QuicConnection::open_control_stream() {
  if (impl_->failed()) return impl_->last_error;
  // The server's transport parameters decide whether a bidirectional stream may be opened; a
  // refusal comes back as ngtcp2's error text.
  const int rv = ngtcp2_conn_open_bidi_stream(impl_->conn, &impl_->control_id, nullptr);
  if (rv != 0) return std::string(ngtcp2_strerror(rv));
  return {};
}

asio::awaitable<boost::system::result<void, std::string>> QuicConnection::write_control(std::string bytes) {
  auto& impl = *impl_;
  if (impl.failed()) co_return impl.last_error;
  if (impl.control_id < 0) co_return std::string("no control stream");
  // target is the outbox total including these bytes. The wait ends once the transport has taken
  // that much, not once it is acknowledged. For example, 10 bytes queued before and 5 now give a
  // target of 15.
  impl.outbox.total += bytes.size();
  const std::uint64_t target = impl.outbox.total;
  impl.outbox.chunks.push_back(std::move(bytes));
  impl.client_write();
  for (;;) {
    if (impl.outbox.sent >= target) co_return boost::system::result<void, std::string>{};
    if (impl.failed()) co_return impl.last_error;
    co_await wait_for_change(impl, impl.version);
  }
}

asio::awaitable<boost::system::result<char, std::string>> QuicConnection::read_control_byte() {
  auto& impl = *impl_;
  for (;;) {
    // Buffered bytes are handed out before a failure or the stream's end is reported.
    if (impl.control_read < impl.control_in.size()) co_return impl.control_in[impl.control_read++];
    if (impl.failed()) co_return impl.last_error;
    if (impl.control_ended) co_return std::string("stream finished early");
    co_await wait_for_change(impl, impl.version);
  }
}

asio::awaitable<std::variant<bool, boost::system::result<QuicUniStream, std::string>>> QuicConnection::next_uni_stream(
    runtime::WatchReceiver<bool>& stop) {
  using Next = std::variant<bool, boost::system::result<QuicUniStream, std::string>>;
  auto& impl = *impl_;
  for (;;) {
    if (auto changed = stop.poll_change()) co_return Next(std::in_place_index<0>, *changed);
    // Hands out the lowest id not yet accepted or released. Buffered streams are still handed out
    // after the connection has failed, before the failure is reported.
    for (auto& [id, buffer] : impl.uni) {
      if (buffer.accepted || buffer.released) continue;
      buffer.accepted = true;
      co_return Next(std::in_place_index<1>, QuicUniStream(impl_, id));
    }
    if (impl.failed()) co_return Next(std::in_place_index<1>, impl.last_error);
    auto woke = co_await runtime::select(runtime::SelectOrder::given, runtime::on_change(stop),
                                         QuicEventSource(impl, impl.version));
    if (woke.index() == 0) co_return Next(std::in_place_index<0>, std::get<0>(woke));
  }
}

void QuicConnection::close(std::uint64_t application_code, std::string_view reason) {
  impl_->client_close(application_code, reason);
}

QuicUniStream::QuicUniStream(QuicUniStream&& other) noexcept : impl_(std::move(other.impl_)), id_(other.id_) {}

QuicUniStream::~QuicUniStream() {
  // Lets the stream go in the connection (see release_stream).
  if (impl_) impl_->release_stream(id_);
}

asio::awaitable<boost::system::result<void, std::string>> QuicUniStream::read_exact(char* out, std::size_t size) {
  auto& impl = *impl_;
  std::size_t filled = 0;
  for (;;) {
    auto found = impl.uni.find(id_);
    if (found == impl.uni.end()) co_return std::string("stream released");
    auto& buffer = found->second;
    // Copies whatever is buffered, possibly only part of the request, then waits for more. For
    // example, with 8 bytes asked and 5 buffered, 5 are copied and the next 3 complete the read
    // after a wake.
    const std::size_t available = std::min(size - filled, buffer.data.size() - buffer.read);
    std::memcpy(out + filled, buffer.data.data() + buffer.read, available);
    buffer.read += available;
    filled += available;
    if (filled == size) co_return boost::system::result<void, std::string>{};
    // Data that arrived before a reset or FIN is still delivered; the reset or FIN is reported
    // only when the data falls short.
    if (buffer.reset) co_return std::string("stream reset by peer");
    if (buffer.fin) co_return std::string("stream finished early");
    if (impl.failed()) co_return impl.last_error;
    co_await wait_for_change(impl, impl.version);
  }
}

}  // namespace tw::net

/*
 * Installs a recording fake random generator into OpenSSL for the lifetime of a
 * ScopedOpenSSLRandom. The constructor creates a library context and registers a built-in provider
 * whose only algorithm is a RAND whose generator context is the object's State. It then loads that
 * provider, makes the fake the context's DRBG type, and sets the context as the calling thread's
 * default, so RAND_bytes without a context reaches Generate. Generate records each request length,
 * then fills, leaves untouched or fails according to the mode. The destructor restores the
 * previous default before unloading the provider and freeing the context.
 */
#include "ScopedOpenSSLRandom_test_support.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kavo::testing {

namespace {

using State = ScopedOpenSSLRandom::State;

// The name under which ProviderInit is registered and later loaded; both calls must use the same
// name.
constexpr char kProviderName[] = "kavo-test-rand";
// The algorithm name passed to RAND_set_DRBG_type, which must match the entry in kRandAlgorithms.
constexpr char kRandName[] = "KAVO-TEST-RAND";

// Handed from the constructor to ProviderInit, which runs inside
// OSSL_PROVIDER_load on the same thread.
thread_local State* pending_state = nullptr;

// The generator context is the provider context: the State of the object.
void* NewContext(void* provider_context, void*, const OSSL_DISPATCH*) { return provider_context; }
// Nothing to free, because the context is the State owned by the ScopedOpenSSLRandom.
void FreeContext(void*) {}
// Instantiation always succeeds and ignores any entropy or personalisation passed in.
int Instantiate(void*, unsigned int, int, const unsigned char*, size_t, const OSSL_PARAM[]) {
  return 1;
}
int Uninstantiate(void*) { return 1; }

int Generate(void* context, unsigned char* out, size_t length, unsigned int, int,
             const unsigned char*, size_t) {
  State& state = *static_cast<State*>(context);
  // The length is recorded before the mode is applied, so failed requests are counted too. The
  // failure test expects {5}.
  state.requests.push_back(length);
  switch (state.mode) {
    case ScopedOpenSSLRandom::Mode::kFill:
      std::memset(out, state.fill_byte, length);
      return 1;
    // Reports success without writing, so huge lazily mapped buffers are never touched.
    case ScopedOpenSSLRandom::Mode::kSucceedUntouched:
      return 1;
    // Returning 0 makes the generate call fail, and the tests then expect RAND_bytes not to return
    // 1.
    case ScopedOpenSSLRandom::Mode::kFail:
      return 0;
  }
  return 0;
}

// The lock functions do nothing; Generate itself appends to requests with no lock of its own.
int EnableLocking(void*) { return 1; }
int Lock(void*) { return 1; }
void Unlock(void*) {}

// Answers the questions OpenSSL asks of a generator: no request size limit
// (so that every RAND_bytes call arrives as one request), ready, 256 bits.
int GetContextParams(void*, OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
  // A failure to write a requested parameter makes the whole query fail.
  if (p != nullptr && !OSSL_PARAM_set_size_t(p, SIZE_MAX)) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
  if (p != nullptr && !OSSL_PARAM_set_int(p, EVP_RAND_STATE_READY)) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
  if (p != nullptr && !OSSL_PARAM_set_uint(p, 256)) return 0;
  return 1;
}

// Each function is stored in OSSL_DISPATCH as void (*)(void), and OpenSSL casts it back according
// to the entry's function id.
template <typename F>
void (*AsDispatch(F* function))(void) {
  return reinterpret_cast<void (*)(void)>(function);
}

// The table ends at the zero entry.
const OSSL_DISPATCH kRandFunctions[] = {
    {OSSL_FUNC_RAND_NEWCTX, AsDispatch(NewContext)},
    {OSSL_FUNC_RAND_FREECTX, AsDispatch(FreeContext)},
    {OSSL_FUNC_RAND_INSTANTIATE, AsDispatch(Instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, AsDispatch(Uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, AsDispatch(Generate)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, AsDispatch(EnableLocking)},
    {OSSL_FUNC_RAND_LOCK, AsDispatch(Lock)},
    {OSSL_FUNC_RAND_UNLOCK, AsDispatch(Unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, AsDispatch(GetContextParams)},
    {0, nullptr},
};

const OSSL_ALGORITHM kRandAlgorithms[] = {
    {kRandName, "provider=kavo-test-rand", kRandFunctions, "recording test generator"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Answers only the RAND operation, and no_cache = 0 lets OpenSSL cache that answer.
const OSSL_ALGORITHM* QueryOperation(void*, int operation, int* no_cache) {
  *no_cache = 0;
  return operation == OSSL_OP_RAND ? kRandAlgorithms : nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, AsDispatch(QueryOperation)},
    {0, nullptr},
};

int ProviderInit(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                 void** provider_context) {
  // Refuses to start unless called from the constructor's load, the only place pending_state is
  // set.
  if (pending_state == nullptr) return 0;
  *out = kProviderFunctions;
  *provider_context = pending_state;
  return 1;
}

}  // namespace

ScopedOpenSSLRandom::ScopedOpenSSLRandom(Mode mode, unsigned char fill_byte)
    : state_{mode, fill_byte, {}} {
  context_ = OSSL_LIB_CTX_new();
  if (context_ == nullptr) throw std::runtime_error("OSSL_LIB_CTX_new failed");
  // Set only around add_builtin and load, because ProviderInit runs inside OSSL_PROVIDER_load on
  // this thread.
  pending_state = &state_;
  if (OSSL_PROVIDER_add_builtin(context_, kProviderName, ProviderInit) == 1) {
    provider_ = OSSL_PROVIDER_load(context_, kProviderName);
  }
  // Cleared again, whatever the outcome, so a later load of this provider elsewhere fails in
  // ProviderInit.
  pending_state = nullptr;
  // If either step fails, the constructor undoes what it built and throws, so no half-installed
  // context stays behind.
  if (provider_ == nullptr ||
      RAND_set_DRBG_type(context_, kRandName, nullptr, nullptr, nullptr) != 1) {
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(context_);
    throw std::runtime_error("the fake generator could not be installed");
  }
  // The previous default is kept so the destructor can restore it.
  previous_default_ = OSSL_LIB_CTX_set0_default(context_);
}

ScopedOpenSSLRandom::~ScopedOpenSSLRandom() {
  // The default is switched back before the context is freed, so the thread is never left with a
  // freed default.
  OSSL_LIB_CTX_set0_default(previous_default_);
  OSSL_PROVIDER_unload(provider_);
  OSSL_LIB_CTX_free(context_);
}

}  // namespace kavo::testing

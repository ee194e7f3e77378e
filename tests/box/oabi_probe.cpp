// The ARM box's proof that its kernel runs programs of the handheld's old ARM
// ABI: a program with no C library, built for that ABI (APCS, ARMv4T, ARM
// mode), whose system calls carry their number in the instruction itself,
// swi 0x900000+N, as Linux 2.4 on the handheld takes them. An EABI kernel
// without the old ABI's compatibility kills it with SIGILL at the first call.
// It truncates a file of its own to 2^32 + 8 bytes and reads the size back,
// two calls whose arguments the old ABI lays out otherwise than the EABI: the
// 64-bit length right after the descriptor goes in r1:r2 (r2:r3 under the
// EABI), and the size lies at offset 44 of a packed struct stat64 (48 under
// the EABI). It writes "old-abi" and ends with status 0 when the kernel took
// all of it as the old ABI's.
namespace {

constexpr long sysExit = 1;
constexpr long sysWrite = 4;
constexpr long sysOpen = 5;
constexpr long sysFtruncate64 = 194;
constexpr long sysFstat64 = 197;
constexpr long openReadWriteCreate = 02 | 0100;  // O_RDWR | O_CREAT
constexpr long long wantedSize = 0x100000008LL;
constexpr int sizeAt = 44;  // st_size in the old ABI's packed struct stat64

template <long number>
long call(long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
    register long r0 asm("r0") = a;
    register long r1 asm("r1") = b;
    register long r2 asm("r2") = c;
    register long r3 asm("r3") = d;
    register long r4 asm("r4") = e;
    asm volatile("swi %[call]"
                 : "+r"(r0)
                 : [call] "i"(0x900000 + number), "r"(r1), "r"(r2), "r"(r3), "r"(r4)
                 : "memory");
    return r0;
}

long length(const char* text)
{
    long count = 0;
    while (text[count] != 0) {
        ++count;
    }
    return count;
}

void say(const char* text)
{
    call<sysWrite>(1, reinterpret_cast<long>(text), length(text));
}

}  // namespace

extern "C" [[noreturn]] void _start()
{
    const long file = call<sysOpen>(reinterpret_cast<long>("/tmp/old-abi"), openReadWriteCreate, 0600);
    const long truncated = call<sysFtruncate64>(file, static_cast<long>(wantedSize & 0xffffffff),
                                                static_cast<long>(wantedSize >> 32));
    alignas(8) unsigned char status[160];  // filled by the kernel
    const long stated = call<sysFstat64>(file, reinterpret_cast<long>(status));
    long long size = 0;
    for (int at = 7; at >= 0; --at) {
        size = (size << 8) | status[sizeAt + at];
    }
    const bool right = file >= 0 && truncated == 0 && stated == 0 && size == wantedSize;
    say(right ? "old-abi\n" : "old-abi-wrong\n");
    call<sysExit>(right ? 0 : 1);
    __builtin_unreachable();
}

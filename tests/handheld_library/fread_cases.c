/* Runs a table of fread cases on files and a FIFO in the folder it is given
 * and prints, for each, what every step returned, the caller's buffer with a
 * guard byte past its end, and what the file or the FIFO holds once the
 * stream is closed. Built on glibc and on the handheld's dietlibc, its two
 * outputs must be the same byte for byte (tests/check_handheld_fread.sh).
 * No figure printed depends on the size of a library's buffer (dietlibc's is
 * 2048 bytes, glibc's the file's block size), so a case reads across either
 * end but never stops where only one library has read ahead. Plain C, for
 * both toolchains. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* dietlibc's buffer (its dietstdio.h, BUFSIZE), the end most reads cross. */
enum { libcBuffer = 2048, largest = 10000, maxSteps = 12, maxSizes = 10 };

enum operation {
    END,       /* the last step: fclose, then what the file or FIFO holds */
    READ,      /* fread(buffer, a, b): b of EACH is every size of the case */
    GETC,
    UNGETC,    /* ungetc(a) */
    PUTBACK,   /* ungetc of the byte the last getc gave */
    WRITE,     /* fwrite of a bytes */
    FLUSH,
    SEEK,      /* fseek(a, b) */
    TELL,
    CLEARERR,
    MORE       /* a bytes more at the file's end, or into the FIFO, by another descriptor */
};

#define EACH (-1L)

struct step {
    enum operation operation;
    long a;
    long b;
};

enum kind { FILE_KIND, FIFO_KIND };

struct fread_case {
    const char *name;
    enum kind kind;
    long size;          /* the file's bytes before the stream opens it */
    const char *mode;
    long sizes[maxSizes];  /* for a READ of EACH, each until a 0 */
    struct step steps[maxSteps];
};

/* The bytes of the file and the FIFO by their offset, and the bytes written
 * through the stream by their count: no run repeats within a buffer. */
static unsigned char stored_byte(long offset)
{
    return (unsigned char)(offset * 7 + (offset >> 8) * 13 + 1);
}

static unsigned char written_byte(long i)
{
    return (unsigned char)(0x80 + i * 5 + (i >> 8) * 3);
}

static unsigned char guard_byte(long i)
{
    return (unsigned char)(0xe9 ^ (i * 3));
}

static const struct fread_case cases[] = {
    /* Plain reads */
    {"a short file, read to its end and past it", FILE_KIND, 10, "rb", {0},
     {{READ, 1, 16}, {READ, 1, 4}, {GETC}, {TELL}}},
    {"an empty file", FILE_KIND, 0, "rb", {0},
     {{READ, 1, 4}, {GETC}, {TELL}}},
    {"reads of 0 bytes change nothing", FILE_KIND, 100, "rb", {0},
     {{READ, 0, 5}, {READ, 5, 0}, {READ, 0, 0}, {TELL}, {GETC}, {READ, 0, 3}, {TELL}}},
    {"a read that ends on the file's end sets no EOF", FILE_KIND, 3, "rb", {0},
     {{READ, 1, 3}, {READ, 1, 0}, {GETC}, {READ, 1, 1}}},
    {"elements: size times count, the last one partial", FILE_KIND, 100, "rb", {0},
     {{READ, 3, 7}, {READ, 7, 3}, {TELL}, {READ, 4, 25}, {TELL}, {READ, 4, 1}}},
    {"elements larger than the buffer", FILE_KIND, 5000, "rb", {0},
     {{READ, 1000, 3}, {TELL}, {READ, 1000, 3}, {TELL}}},
    {"reads across the buffer's end", FILE_KIND, 9000, "rb", {0},
     {{READ, 1, 2000}, {READ, 1, 100}, {READ, 1, 2000}, {READ, 1, 2100}, {GETC}, {TELL},
      {READ, 1, 2900}, {TELL}, {GETC}}},
    {"reads larger than the buffer", FILE_KIND, 9000, "rb", {0},
     {{GETC}, {READ, 1, 4500}, {TELL}, {READ, 1, 5000}, {TELL}}},
    {"getc and fread mixed", FILE_KIND, 5000, "rb", {0},
     {{GETC}, {READ, 1, 5}, {GETC}, {READ, 1, libcBuffer - 8}, {GETC}, {READ, 1, 1}, {GETC},
      {READ, 2, 1024}, {TELL}, {GETC}}},
    {"a file of one buffer, read whole", FILE_KIND, libcBuffer, "rb", {0},
     {{READ, 1, libcBuffer}, {TELL}, {GETC}, {READ, 1, 1}}},
    {"EOF holds until clearerr, though the file grows", FILE_KIND, 10, "rb", {0},
     {{READ, 1, 20}, {MORE, 5}, {READ, 1, 5}, {GETC}, {CLEARERR}, {READ, 1, 3}, {GETC}, {TELL}}},

    /* ungetc, then fread */
    {"ungetc of another byte, then fread", FILE_KIND, 6000, "rb",
     {1, 2, 10, libcBuffer - 2, libcBuffer - 1, libcBuffer, libcBuffer + 1, 3000, 5000},
     {{GETC}, {UNGETC, 'x'}, {READ, 1, EACH}, {TELL}, {GETC}}},
    {"ungetc before any read, then fread", FILE_KIND, 6000, "rb",
     {1, 2, 10, libcBuffer - 1, libcBuffer, libcBuffer + 1, 5000},
     {{UNGETC, 'y'}, {READ, 1, EACH}, {TELL}, {GETC}}},
    {"ungetc of the byte just read, then fread", FILE_KIND, 6000, "rb",
     {1, 10, libcBuffer - 1, libcBuffer, 5000},
     {{GETC}, {PUTBACK}, {READ, 1, EACH}, {TELL}, {GETC}}},
    {"ungetc, then fread of elements", FILE_KIND, 100, "rb", {0},
     {{GETC}, {UNGETC, 'z'}, {READ, 4, 3}, {TELL}, {GETC}, {UNGETC, 'z'}, {READ, 3, 40}, {TELL}}},
    {"ungetc at the end of the file, then fread", FILE_KIND, 10, "rb", {0},
     {{READ, 1, 10}, {GETC}, {UNGETC, 'w'}, {READ, 1, 5}, {TELL}, {GETC}}},

    /* Update streams: what a read leaves is written back by nothing */
    {"w+: write, rewind, fread, fclose", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {READ, 1, 10}}},
    {"w+: fread, then ftell, getc and fflush", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {READ, 1, 10}, {TELL}, {GETC}, {FLUSH}, {TELL}, {GETC}}},
    {"w+: fread across the buffer's end", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {READ, 1, 2100}, {TELL}}},
    {"w+: fread past the end", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {READ, 1, 5000}, {TELL}}},
    {"w+: fread, fseek, fwrite", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {READ, 1, 10}, {SEEK, 0, SEEK_CUR}, {WRITE, 5}, {TELL}}},
    {"w+: fread, fseek back, fread", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {READ, 1, 10}, {SEEK, 5, SEEK_SET}, {READ, 1, 10}, {TELL}}},
    {"w+: a write still in the buffer, fseek, fread", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 100}, {SEEK, 0, SEEK_SET}, {READ, 1, 50}, {GETC}, {TELL}}},
    {"w+: ungetc, then fread", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {GETC}, {UNGETC, 'x'}, {READ, 1, 10}, {TELL}}},
    {"w+: fseek, ungetc, then fread", FILE_KIND, 0, "w+b", {0},
     {{WRITE, 3000}, {SEEK, 0, SEEK_SET}, {UNGETC, 'x'}, {READ, 1, 10}, {TELL}, {GETC}}},
    {"r+: fwrite, fflush, fread", FILE_KIND, 3000, "r+b", {0},
     {{WRITE, 5}, {FLUSH}, {READ, 1, 10}, {TELL}}},
    {"r+: fread, fseek, fwrite, fflush, fread", FILE_KIND, 3000, "r+b", {0},
     {{READ, 1, 10}, {SEEK, 0, SEEK_CUR}, {WRITE, 5}, {FLUSH}, {READ, 1, 10}, {TELL}}},
    {"r+: fread, fflush, getc, fseek, fwrite", FILE_KIND, 3000, "r+b", {0},
     {{READ, 1, 10}, {FLUSH}, {TELL}, {GETC}, {SEEK, 0, SEEK_CUR}, {WRITE, 3}, {TELL}}},
    {"a+: fread, fclose", FILE_KIND, 3000, "a+b", {0},
     {{READ, 1, 10}, {TELL}}},
    {"a+: fwrite, fseek, fread", FILE_KIND, 3000, "a+b", {0},
     {{WRITE, 5}, {SEEK, 0, SEEK_SET}, {READ, 1, 10}, {TELL}}},
    {"a+: fwrite, fseek, fread across the buffer's end, fwrite", FILE_KIND, 3000, "a+b", {0},
     {{WRITE, 5}, {SEEK, 0, SEEK_SET}, {READ, 1, 2100}, {TELL}, {SEEK, 0, SEEK_CUR}, {WRITE, 7}}},

    /* A FIFO the stream reads and writes, with bytes fed to it by another
     * descriptor; the stream's own never waits, so a short read shows. */
    {"FIFO: fread, fclose", FIFO_KIND, 0, "r+", {0},
     {{MORE, 1000}, {READ, 1, 10}}},
    {"FIFO: fwrite, fflush, fread, fclose", FIFO_KIND, 0, "r+", {0},
     {{MORE, 1000}, {WRITE, 5}, {FLUSH}, {READ, 1, 10}}},
    {"FIFO: fwrite, fflush, fread across the buffer's end", FIFO_KIND, 0, "r+", {0},
     {{MORE, 3000}, {WRITE, 5}, {FLUSH}, {READ, 1, 2100}}},
    {"FIFO: fwrite, fflush, fread of all it holds", FIFO_KIND, 0, "r+", {0},
     {{MORE, 5000}, {WRITE, 5}, {FLUSH}, {READ, 1, 5005}}},
    {"FIFO: ungetc, then fread", FIFO_KIND, 0, "r+", {0},
     {{MORE, 1000}, {GETC}, {UNGETC, 'x'}, {READ, 1, 20}, {GETC}}},
    {"FIFO: less than asked", FIFO_KIND, 0, "r+", {0},
     {{MORE, 1000}, {READ, 1, 1500}, {CLEARERR}, {MORE, 600}, {READ, 1, 500}, {GETC}}},
};

static void print_bytes(const char *what, const unsigned char *bytes, long count)
{
    long row, i;
    for (row = 0; row < count; row += 32) {
        printf("  %s %05lx ", what, row);
        for (i = row; i < count && i < row + 32; ++i) {
            printf("%02x", bytes[i]);
        }
        printf("\n");
    }
}

static int write_all(int fd, const unsigned char *bytes, long count)
{
    while (count > 0) {
        ssize_t done = write(fd, bytes, (size_t)count);
        if (done <= 0) {
            return -1;
        }
        bytes += done;
        count -= done;
    }
    return 0;
}

static int write_stored(int fd, long from, long count)
{
    static unsigned char bytes[largest];
    long i;
    for (i = 0; i < count; ++i) {
        bytes[i] = stored_byte(from + i);
    }
    return write_all(fd, bytes, count);
}

static int make_file(const char *path, long size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write_stored(fd, 0, size) != 0 || close(fd) != 0) {
        return -1;
    }
    return 0;
}

static int grow_file(const char *path, long count)
{
    int fd = open(path, O_WRONLY | O_APPEND);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || write_stored(fd, (long)status.st_size, count) != 0) {
        return -1;
    }
    return close(fd);
}

static void print_file(const char *path)
{
    static unsigned char bytes[largest + 1];
    long count = 0;
    ssize_t done;
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("  the file cannot be opened\n");
        return;
    }
    while (count <= largest && (done = read(fd, bytes + count, (size_t)(largest + 1 - count))) > 0) {
        count += done;
    }
    close(fd);
    printf("  the file holds %ld bytes\n", count);
    print_bytes("file", bytes, count);
}

/* The FIFO's own descriptor never waits either: what it holds is all of it. */
static void print_fifo(int feeder)
{
    static unsigned char bytes[largest];
    long count = 0;
    ssize_t done;
    while (count < largest && (done = read(feeder, bytes + count, (size_t)(largest - count))) > 0) {
        count += done;
    }
    printf("  the FIFO holds %ld bytes\n", count);
    print_bytes("fifo", bytes, count);
}

static void read_step(FILE *stream, long size, long count)
{
    static unsigned char buffer[largest + 1];
    const long length = size * count;
    size_t got;
    long i;
    for (i = 0; i <= length; ++i) {
        buffer[i] = guard_byte(i);
    }
    got = fread(buffer, (size_t)size, (size_t)count, stream);
    printf("  fread(%ld, %ld) = %lu, eof %d, error %d\n", size, count, (unsigned long)got,
           feof(stream) != 0, ferror(stream) != 0);
    print_bytes("read", buffer, length + 1);
}

static void write_step(FILE *stream, long count)
{
    static unsigned char bytes[largest];
    long i;
    for (i = 0; i < count; ++i) {
        bytes[i] = written_byte(i);
    }
    printf("  fwrite(%ld) = %lu\n", count, (unsigned long)fwrite(bytes, 1, (size_t)count, stream));
}

static int run_case(const struct fread_case *c, long each, const char *folder)
{
    char path[4096];
    FILE *stream;
    int feeder = -1;
    long fed = 0;
    int last = EOF;
    const struct step *step;
    snprintf(path, sizeof path, "%s/fread-case", folder);
    unlink(path);
    if (c->kind == FIFO_KIND) {
        if (mkfifo(path, 0600) != 0 || (feeder = open(path, O_RDWR | O_NONBLOCK)) < 0) {
            fprintf(stderr, "fread_cases: no FIFO %s: %s\n", path, strerror(errno));
            return 1;
        }
    } else if (make_file(path, c->size) != 0) {
        fprintf(stderr, "fread_cases: cannot write %s: %s\n", path, strerror(errno));
        return 1;
    }
    stream = fopen(path, c->mode);
    if (!stream || (c->kind == FIFO_KIND && fcntl(fileno(stream), F_SETFL, O_NONBLOCK) != 0)) {
        fprintf(stderr, "fread_cases: cannot open %s as %s: %s\n", path, c->mode, strerror(errno));
        return 1;
    }
    if (each != 0) {
        printf("case %s, fread of %ld\n", c->name, each);
    } else {
        printf("case %s\n", c->name);
    }
    for (step = c->steps; step->operation != END; ++step) {
        switch (step->operation) {
        case READ:
            read_step(stream, step->a, step->b == EACH ? each : step->b);
            break;
        case GETC:
            last = getc(stream);
            printf("  getc = %d, eof %d, error %d\n", last, feof(stream) != 0, ferror(stream) != 0);
            break;
        case UNGETC:
            printf("  ungetc(%ld) = %d\n", step->a, ungetc((int)step->a, stream));
            break;
        case PUTBACK:
            printf("  ungetc(%d) = %d\n", last, ungetc(last, stream));
            break;
        case WRITE:
            write_step(stream, step->a);
            break;
        case FLUSH:
            printf("  fflush = %d\n", fflush(stream));
            break;
        case SEEK:
            printf("  fseek(%ld, %ld) = %d\n", step->a, step->b, fseek(stream, step->a, (int)step->b));
            break;
        case TELL:
            printf("  ftell = %ld\n", ftell(stream));
            break;
        case CLEARERR:
            clearerr(stream);
            printf("  clearerr\n");
            break;
        case MORE:
            if (c->kind == FIFO_KIND ? write_stored(feeder, fed, step->a) : grow_file(path, step->a)) {
                fprintf(stderr, "fread_cases: cannot add to %s: %s\n", path, strerror(errno));
                return 1;
            }
            fed += step->a;
            printf("  %ld bytes more\n", step->a);
            break;
        case END:
            break;
        }
    }
    printf("  fclose = %d\n", fclose(stream));
    if (c->kind == FIFO_KIND) {
        print_fifo(feeder);
        close(feeder);
    } else {
        print_file(path);
    }
    unlink(path);
    return 0;
}

int main(int argc, char *argv[])
{
    size_t i;
    int size;
    if (argc != 2) {
        fprintf(stderr, "usage: fread_cases FOLDER\n");
        return 2;
    }
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (cases[i].sizes[0] == 0) {
            if (run_case(&cases[i], 0, argv[1]) != 0) {
                return 1;
            }
        }
        for (size = 0; size < maxSizes && cases[i].sizes[size] != 0; ++size) {
            if (run_case(&cases[i], cases[i].sizes[size], argv[1]) != 0) {
                return 1;
            }
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

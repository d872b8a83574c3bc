// Console front end: lists, shows, writes, resets and erases the board
// fields from a shell. Everything goes to standard output.
#define _POSIX_C_SOURCE 200809L

#include <cutils/properties.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brenquil_internal.h"

// Turns one command line into one operation on the board fields and reports the outcome only as
// coloured text, since brenquil_cmd returns nothing. brenquil_cmd matches argv[1] exactly,
// resolves argv[2] to a field through field_arg or checks it as the confirmation code, and then
// calls a dump, reset or write helper. The -w and -wi writers read the stored value, merge the new
// elements in memory and write the result back in one call, so a bad token changes nothing.
// Writers return 1 for success, 0 for a failure still to be reported and -1 when their own error
// line is already out.
#define RED(text) "\33[0;37;41m" text "\33[0m"
#define GREEN(text) "\33[0;37;42m" text "\33[0m"

// Messages meant for puts end in \r alone because puts adds the \n; the two formats for printf
// further down carry both.
static const char kFieldError[] = RED("ERROR: please input field's index or name") "\r";
static const char kCannotRead[] = RED("ERROR: can not read data") "\r";
static const char kStartWrong[] = RED("ERROR: input start offset wrong") "\r";
static const char kWriteFailed[] = RED("Write Failed");
static const char kWriteSuccess[] = GREEN("Write Success");
static const char kPasswordError[] = RED("Password Error");
static const char kOutOfDataLen[] = RED("ERROR: out of field size. u32_eep_data_len=%d") "\r\n";
static const char kOutOfCount[] = RED("ERROR: out of field size. u32_count=%d") "\r\n";

static const char kHexRule[] = " ================================================= ================== \r";
static const char kHexHead[] = "| 0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f  |   show as char   |\r";
static const char kDashRule[] = "|--------------------------------------------------------------------|\r";
static const char kHelpRule[] = " ==================================================================== \r";
static const char kArrayRule[] = "===================================================================== \r";

// Factory default of the confirmation code; the setting in
// BRENQUIL_CONFIRM_PROPERTY replaces it.
static const char kDefaultConfirmCode[] = "0592";

enum { kDefaultColumns = 6 };

// Values of digit-only arguments saturate here, far above any valid one.
#define DIGITS_SATURATE 0xFFFFFFFFFull

// A text made only of decimal digits (the empty text is 0), read as a
// decimal number; leading zeros are never an octal prefix.
static int parse_digits(const char* text, unsigned long long* value) {
  unsigned long long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (unsigned)(*p - '0');
    // Clamping after each digit keeps v small enough that the next multiplication by ten cannot
    // wrap, however long the text is.
    if (v > DIGITS_SATURATE) v = DIGITS_SATURATE;
  }
  *value = v;
  return 1;
}

// An integer token of "-wi": an optional sign and decimal digits, within
// the 32-bit range.
static int parse_integer_token(const char* text, int32_t* value) {
  // Spaces are refused along with letters, so the list "1, 2" fails on its second token. A sign in
  // the wrong place, as in "1-2", passes this test and is caught in the loop below.
  if (text[strspn(text, "0123456789+-")] != '\0') return 0;
  const char* p = text;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '\0') return 0;
  long long v = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    // The magnitude may reach 2147483648, one above INT32_MAX, because -2147483648 is valid. The
    // same digits without a minus sign are turned down by the range test after the loop.
    if (v > (long long)INT32_MAX + 1) return 0;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  *value = (int32_t)v;
  return 1;
}

// The field named by argv[2] (index or name); -1 after the error line.
static int field_arg(int argc, char** argv) {
  int idx = -1;
  if (argc >= 3) {
    unsigned long long v;
    // Text made only of digits is always an index, never a name, so a field whose name was all
    // digits could be reached only by its index. An index past the table does not fall back to the
    // name lookup.
    if (parse_digits(argv[2], &v)) {
      if (v < BRENQUIL_FIELD_COUNT) idx = (int)v;
    } else {
      uint32_t by_name = brenquil_get_idx_by_name(argv[2]);
      if (by_name < BRENQUIL_FIELD_COUNT) idx = (int)by_name;
    }
  }
  if (idx < 0) puts(kFieldError);
  return idx;
}

static int is_four_digits(const char* text) {
  if (strlen(text) != 4) return 0;
  for (int i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  return 1;
}

// Compares the given code with the configured one without stopping at the
// first differing digit; the code itself is never printed.
static int confirmed(int argc, char** argv) {
  if (argc < 3) return 0;
  char code[PROPERTY_VALUE_MAX];
  property_get(BRENQUIL_CONFIRM_PROPERTY, code, kDefaultConfirmCode);
  // A setting that is not exactly four digits is ignored in favour of the default. sizeof counts
  // the terminator, so the copy is a complete string.
  if (!is_four_digits(code)) memcpy(code, kDefaultConfirmCode, sizeof kDefaultConfirmCode);
  const char* given = argv[2];
  // A wrong length marks the code as different from the start, so a short entry that matches as
  // far as it goes still fails. The loop stops at the end of a short entry to avoid reading past
  // it.
  unsigned diff = strlen(given) != 4;
  for (int i = 0; i < 4 && given[i] != '\0'; ++i) diff |= (unsigned)(given[i] ^ code[i]);
  memset(code, 0, sizeof code);
  return diff == 0;
}

static void help(void) {
  static const char* const kRows[][3] = {
      {"-h", "show cmd tips.", ""},
      {"-l", "show field list", ""},
      {"-r", "show field data buff (just data buff)", "-r [idx]"},
      {"-rf", "show field whole buff", "-rf [idx]"},
      {"-ri", "show field as integer or array", "-ri [idx] (column size)"},
      {"-a", "show brenquil by hex map", ""},
      {"-ea", "reset field", "-ea [idx]"},
      {"-eu", "reset all ACCESS_USER field", "-eu [password]"},
      {"-ef", "reset all ACCESS_FACTORY field", "-ef [password]"},
      {"-e", "erase factorydata partition. it's a very dangerous operation", "-e [password]"},
      {"-wi", "write field by integer array", "-wi [idx] \"1,0,58...\" (start offset)"},
      {"-ws", "write field by string", "-ws [idx] \"your string\""},
      {"-w", "write field by hex buff", "-w [idx] \"01 00 f2...\" (start offset)"},
  };
  // The row count follows from the table, so a new option needs only a new row. Each row prints
  // two lines, the tip and then the usage; a text over 60 characters would push the right border
  // out.
  const size_t rows = sizeof kRows / sizeof kRows[0];
  puts("CMD HELP: \r");
  puts(kHelpRule);
  puts("| cmd |                            tips                              |\r");
  puts(kDashRule);
  for (size_t i = 0; i < rows; ++i) {
    printf("| %-3s | %-60s |\r\n", kRows[i][0], kRows[i][1]);
    printf("| %-3s | %-60s |\r\n", "", kRows[i][2]);
    puts(i + 1 < rows ? kDashRule : kHelpRule);
  }
  puts("\r");
}

static void field_list(void) {
  puts("item list:\r");
  puts(kHexRule);
  puts("| idx |                   name                    |      status      |\r");
  puts(kDashRule);
  for (uint32_t i = 0; i < BRENQUIL_FIELD_COUNT; ++i) {
    // The status comes from actually reading the field's data, which is then thrown away, so
    // listing reads the storage once per field.
    if (brenquil_is_available(i)) {
      printf("| %3d | %-42s|       " GREEN(" OK ") "       |\r\n", (int)i, brenquil_descr[i].s_name);
    } else {
      printf("| %3d | %-42s|       " RED(" NG ") "       |\r\n", (int)i, brenquil_descr[i].s_name);
    }
  }
  puts(kHexRule);
  puts("\r");
}

// Prints the descriptor only and never reads the stored data. Like the other non-static dump
// functions it runs the set-up and checks the index itself, so it does not depend on brenquil_cmd
// having done so.
void _field_info(uint32_t idx) {
  brenquil_pre_init();
  if (idx >= BRENQUIL_FIELD_COUNT) return;
  const brenquil_descr_t* d = &brenquil_descr[idx];
  printf("field idx: %d\r\n", (int)idx);
  printf("s_name = %s\r\n", d->s_name);
  printf("field_type = %d   (1:CFG_CHAR_8BIT 4:CFG_INT_32BIT)\r\n", (int)d->field_type);
  printf("u32_count = %d\r\n", (int)d->u32_count);
  printf("pt_def_value = (%s)\r\n", d->pt_def_value != NULL ? "have def val" : "don have def val");
  printf("u8_access_mask = %d   (0:ACCESS_USER 1:ACCESS_FACTORY 2:ACCESS_FOREVER)\r\n", d->u8_access_mask);
  printf("u8_check_count = %s\r\n", d->u8_check_count == 1 ? "true" : "false");
  printf("u32_eep_off = 0x%08x\r\n", (unsigned)d->u32_eep_off);
  printf("u32_eep_data_len = %d   (byte)\r\n", (int)d->u32_eep_data_len);
  printf("u32_eep_reserve = %d   (byte)\r\n", (int)d->u32_eep_reserve);
  printf("u32_eep_field_size = %d   (byte) (include CRC and others)\r\n", (int)d->u32_eep_field_size);
}

void printf_hex(const uint8_t* data, uint32_t size) {
  static const char kDigits[] = "0123456789abcdef";
  puts(kHexRule);
  puts(kHexHead);
  puts(kDashRule);
  // Works row by row, so a size of 0 prints just the frame. With 20 bytes the second row starts at
  // 16, has 20 - 16 = 4 bytes left and fills the other 12 cells with blanks to keep the columns
  // aligned.
  for (uint32_t row = 0; row < size; row += 16) {
    // "| " + 16 x "xx " + "| " + 16 characters + " |\r\n"
    char line[2 + 48 + 2 + 16 + 4 + 1];
    char* p = line;
    *p++ = '|';
    *p++ = ' ';
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < size - row) {
        *p++ = kDigits[data[row + i] >> 4];
        *p++ = kDigits[data[row + i] & 0x0F];
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      *p++ = ' ';
    }
    *p++ = '|';
    *p++ = ' ';
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t c = i < size - row ? data[row + i] : ' ';
      *p++ = c >= 0x20 && c <= 0x7E ? (char)c : ' ';
    }
    // Five bytes include the terminator that fputs needs. The line already holds its own \r\n, so
    // puts would add an empty line.
    memcpy(p, " |\r\n", 5);
    fputs(line, stdout);
  }
  puts(kHexRule);
  puts("\r");
}

void dump_field_data(uint32_t idx) {
  brenquil_pre_init();
  if (idx >= BRENQUIL_FIELD_COUNT) return;
  _field_info(idx);
  // Left without a line end on purpose: the lengths follow on the same line, and the failure text
  // starts with \r\n to close it.
  printf("field data buff: ");
  uint32_t len;
  uint8_t* data;
  if (_brenquil_read_data(idx, &len, &data)) {
    printf("(field data len is %d and it's active len is %d)\r\n", (int)brenquil_descr[idx].u32_eep_data_len,
           (int)len);
    printf_hex(data, len);
    free(data);
  } else {
    puts("\r\n" RED("(data read failed. maybe not write.)") "\r");
    puts("\r");
  }
  puts("\r");
}

// Reads the field's full region straight from the device, with the CRC and the other bytes around
// the data, so it does not go through _brenquil_read_data. It has no range check; idx must come
// from field_arg.
static void dump_field_whole(uint32_t idx) {
  const brenquil_descr_t* d = &brenquil_descr[idx];
  _field_info(idx);
  uint8_t* buf = malloc(d->u32_eep_field_size);
  if (buf != NULL && _brenquil_device_read(d->u32_eep_off, d->u32_eep_field_size, buf)) {
    puts("field whole buff:\r");
    printf_hex(buf, d->u32_eep_field_size);
  } else {
    puts(kCannotRead);
  }
  free(buf);
  puts("\r");
}

void dump_field_as_array(uint32_t idx, int columns) {
  brenquil_pre_init();
  if (idx >= BRENQUIL_FIELD_COUNT) return;
  // Zero (or fewer) columns would never close a line.
  if (columns <= 0) columns = kDefaultColumns;
  _field_info(idx);
  puts(kArrayRule);
  uint32_t count = 0;
  int32_t* values = brenquil_get_integer_array(idx, &count);
  if (values != NULL && count > 0) {
    for (uint32_t i = 0; i < count; ++i) {
      // The 2 is the minimum width that %*d takes from the arguments. With 8 values and 6 columns
      // the lines end after the 6th and the 8th; the last value alone has no comma after it.
      printf(i + 1 < count ? "%*d, " : "%*d", 2, (int)values[i]);
      if ((i + 1) % (uint32_t)columns == 0 || i + 1 == count) puts("\r");
    }
  } else {
    // Reached for a failed read and for an empty field alike. values may be NULL here, which free
    // accepts.
    puts(kCannotRead);
  }
  free(values);
  puts(kArrayRule);
  puts("\r");
}

void dump_whole_effective_buff(void) {
  brenquil_pre_init();
  const brenquil_descr_t* last = &brenquil_descr[BRENQUIL_FIELD_COUNT - 1];
  // The end of the last descriptor is taken as the end of the used area, so the table's last entry
  // must also be the one that lies furthest into the storage.
  const uint32_t len = last->u32_eep_off + last->u32_eep_field_size;
  uint8_t* buf = malloc(len);
  if (buf != NULL && _brenquil_device_read(0, len, buf)) {
    printf("whole effective buff: %d byte\r\n", (int)len);
    printf_hex(buf, len);
    puts("\r");
  } else {
    puts(kCannotRead);
  }
  free(buf);
}

// Reads hex digits up to the end of the text or a newline, skipping a 0x prefix: both "1f" and
// "0x1F" give 1 * 16 + 15 = 31. Empty text gives 0. NULL or a foreign character gives -1, which no
// valid value can equal because the result never goes negative.
int _htoi(const char* text) {
  if (text == NULL) return -1;
  int value = 0;
  for (const char* p = text; *p != '\0' && *p != '\n'; ++p) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      ++p;
      continue;
    }
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else {
      return -1;
    }
    // Saturate: a long token must not wrap around into a small value.
    value = value > (INT_MAX - digit) / 16 ? INT_MAX : value * 16 + digit;
  }
  return value;
}

// "-w": hex bytes, separated by spaces, merged into the stored bytes from
// byte start on; the whole data area is written back.
static int write_hex(uint32_t idx, const char* tokens, unsigned long long start) {
  const brenquil_descr_t* d = &brenquil_descr[idx];
  const uint32_t capacity = d->u32_eep_data_len;
  // Zero-filled, so a field that cannot be read yet gets zeros wherever no byte is given. If the
  // field is available but the second read fails, the write is abandoned instead of replacing
  // stored bytes with zeros.
  uint8_t* buf = calloc(capacity, 1);
  char* text = strdup(tokens);
  int ok = 0;
  if (buf == NULL || text == NULL) goto out;
  if (brenquil_is_available(idx)) {
    uint32_t len;
    uint8_t* data;
    if (!_brenquil_read_data(idx, &len, &data)) goto out;
    memcpy(buf, data, len);
    free(data);
  }
  unsigned long long k = 0;
  char* save = NULL;
  // strtok_r cuts up its input, hence the private copy, and it treats a run of spaces as one
  // separator, so extra spaces do not advance k.
  for (char* tok = strtok_r(text, " ", &save); tok != NULL; tok = strtok_r(NULL, " ", &save), ++k) {
    // Tested before each store. With a capacity of 8 and a start of 6, two bytes fit and the third
    // is refused because 6 + 2 reaches 8. parse_digits saturates start, so the sum cannot wrap.
    if (start + k >= capacity) {
      printf(kOutOfDataLen, (int)capacity);
      ok = -1;
      goto out;
    }
    const int v = _htoi(tok);
    if (v < 0 || v > 255) {
      puts(RED("ERROR: some value invalid.(maybe >255 or not hex data)") "\r");
      ok = -1;
      goto out;
    }
    buf[start + k] = (uint8_t)v;
  }
  // Goes past the typed setters, so a 32-bit field can be written too, byte by byte with the
  // lowest first: "01 00 00 00" stores 1.
  ok = _brenquil_write_data(idx, capacity, buf);
out:
  free(text);
  free(buf);
  return ok;
}

// "-wi": integers, separated by commas, merged into the stored values from
// element start on; all u32_count elements are written back.
static int write_integers(uint32_t idx, const char* tokens, unsigned long long start) {
  const brenquil_descr_t* d = &brenquil_descr[idx];
  const uint32_t count = d->u32_count;
  int32_t* values = calloc(count, sizeof *values);
  char* text = strdup(tokens);
  int ok = 0;
  if (values == NULL || text == NULL) goto out;
  if (brenquil_is_available(idx)) {
    uint32_t n = 0;
    int32_t* stored = brenquil_get_integer_array(idx, &n);
    if (stored == NULL) goto out;
    // brenquil_set_integer_array accepts only -128 to 127 for byte fields, so a byte read as 255
    // has to become 255 - 256 = -1 or an untouched element would make the whole write fail.
    for (uint32_t i = 0; i < n; ++i) {
      // Bytes read back zero-extended go back as the same byte.
      values[i] = d->field_type == CFG_CHAR_8BIT && stored[i] > 127 ? stored[i] - 256 : stored[i];
    }
    free(stored);
  }
  unsigned long long i = 0;
  char* save = NULL;
  for (char* tok = strtok_r(text, ",", &save); tok != NULL; tok = strtok_r(NULL, ",", &save), ++i) {
    // start is compared first so that count - start cannot go below zero. With 10 elements and a
    // start of 8, two values fit and the third, at i = 2, is refused.
    if (start >= count || i >= count - start) {
      printf(kOutOfCount, (int)count);
      ok = -1;
      goto out;
    }
    int32_t v;
    if (!parse_integer_token(tok, &v)) {
      puts(RED("ERROR: some value invalid.(maybe not integer data)") "\r");
      ok = -1;
      goto out;
    }
    values[start + i] = v;
  }
  // Passing the full count satisfies the exact-count rule even when the user gave a single value.
  ok = brenquil_set_integer_array(idx, count, values);
out:
  free(text);
  free(values);
  return ok;
}

// "-ws": the text as the field's bytes.
static int write_string(uint32_t idx, const char* text) {
  const brenquil_descr_t* d = &brenquil_descr[idx];
  if (d->field_type != CFG_CHAR_8BIT) {
    puts(RED("ERROR: is not CFG_CHAR_8BIT field. not support set by string") "\r");
    return -1;
  }
  // Only the size of the data area is reported here. A length that breaks the field's count rule
  // is left to brenquil_set_string, whose 0 shows up as the general write failure.
  if (strlen(text) > d->u32_eep_data_len) {
    printf(kOutOfDataLen, (int)d->u32_eep_data_len);
    return -1;
  }
  return brenquil_set_string(idx, text);
}

static void write_option(const char* option, int argc, char** argv) {
  const int idx = field_arg(argc, argv);
  if (idx < 0) return;
  // field_arg succeeds only with at least three arguments, so this one test is enough to make
  // argv[3] available below.
  if (argc == 3) {
    puts(kWriteFailed);
    return;
  }
  unsigned long long start = 0;
  // The offset is checked before the option is looked at, so a malformed one stops -ws as well,
  // although write_string always starts at the first byte.
  if (argc >= 5 && !parse_digits(argv[4], &start)) {
    puts(kStartWrong);
    return;
  }
  int result;
  if (strcmp(option, "-w") == 0) {
    result = write_hex((uint32_t)idx, argv[3], start);
  } else if (strcmp(option, "-wi") == 0) {
    result = write_integers((uint32_t)idx, argv[3], start);
  } else {
    result = write_string((uint32_t)idx, argv[3]);
  }
  // A negative result already printed its error line.
  if (result >= 0) puts(result == 1 ? kWriteSuccess : kWriteFailed);
}

void brenquil_cmd(int argc, char** argv) {
  atDbgLevel = 1;
  brenquil_pre_init();
  const char* option = argc >= 2 && argv != NULL ? argv[1] : NULL;
  if (option == NULL || strcmp(option, "help") == 0 || strcmp(option, "-h") == 0) {
    help();
  } else if (strcmp(option, "-l") == 0) {
    field_list();
  } else if (strcmp(option, "-rf") == 0) {
    const int idx = field_arg(argc, argv);
    if (idx >= 0) dump_field_whole((uint32_t)idx);
  } else if (strcmp(option, "-r") == 0) {
    const int idx = field_arg(argc, argv);
    if (idx >= 0) dump_field_data((uint32_t)idx);
  } else if (strcmp(option, "-ri") == 0) {
    const int idx = field_arg(argc, argv);
    if (idx < 0) return;
    int columns = kDefaultColumns;
    unsigned long long v;
    // A missing, malformed or zero column count keeps the default of 6. The clamp is needed
    // because parse_digits can return more than an int holds.
    if (argc >= 4 && parse_digits(argv[3], &v) && v > 0) columns = v > INT_MAX ? INT_MAX : (int)v;
    dump_field_as_array((uint32_t)idx, columns);
  } else if (strcmp(option, "-a") == 0) {
    dump_whole_effective_buff();
  } else if (strcmp(option, "-ea") == 0) {
    const int idx = field_arg(argc, argv);
    if (idx >= 0) puts(brenquil_reset_to_def((uint32_t)idx) ? GREEN("Reset Success") : RED("Reset Failed"));
  } else if (strcmp(option, "-eu") == 0 || strcmp(option, "-ef") == 0 || strcmp(option, "-e") == 0) {
    // One check guards all three bulk operations and runs before any of them, so a wrong or
    // missing code leaves the storage untouched. Resetting a single field with -ea asks for no
    // code.
    if (!confirmed(argc, argv)) {
      puts(kPasswordError);
      return;
    }
    int ok;
    if (strcmp(option, "-eu") == 0) {
      ok = brenquil_reset_public();
    } else if (strcmp(option, "-ef") == 0) {
      ok = brenquil_reset_factory();
    } else {
      ok = brenquil_erase();
    }
    // The two resets share this wording with the erase. For them a failure means at least one
    // field could not be reset, while the others may already have changed.
    puts(ok ? GREEN("Erase Success") : RED("Erase Failed"));
  } else if (strcmp(option, "-w") == 0 || strcmp(option, "-wi") == 0 || strcmp(option, "-ws") == 0) {
    write_option(option, argc, argv);
  } else {
    puts(RED("Not support this parameter."));
  }
}

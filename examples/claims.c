/* claims: the claims of a remittance that remitex loaded, each with its
 * service lines and adjustments, read the way other software reads the
 * level tables through TableKit's C API:
 *
 *   - the claims are the LEVEL_4 records, read in record order;
 *   - a claim's service lines are the LEVEL_5 records found by seeking the
 *     tag LEVEL_5 (key L4_PTR, numeric) of DIR/LEVEL_5.MDX with the claim's
 *     L4_REC;
 *   - the details (CAS adjustments, REF and LQ) of a claim or of a service
 *     line are the LEVEL_6 records found by seeking the tag LEVEL_6 of
 *     DIR/LEVEL_6.MDX with the key that tag builds from the parent's level
 *     and number (detailKey below).
 *
 * The index files are not the tables' production indexes: they are opened
 * by name with i4open.
 *
 *   usage: claims [DIR]      DIR holds LEVEL_4 to LEVEL_6 and their index
 *                            files (default DATA, as in a run's working
 *                            directory)
 *
 * Output, one claim after the other:
 *
 *   Claim MSC10022 (L4_REC 2): status 1, charged 310.00, paid 226.35
 *     REF 1K CLM5582211
 *     Service line 3 (HC:99203): charged 210.00, paid 151.35
 *       CAS CO 45: 8.65
 *       REF 6R 0003
 *
 * A detail shows its segment, qualifier and code, then ': AMOUNT' and
 * ' (quantity N)' when they are not zero (a load writes 0 for a value the
 * segment did not have).
 *
 * Exit status: 0 printed, 1 bad arguments, 2 a table or index file does
 * not open, or a read or seek fails (the engine's message is on standard
 * error).
 *
 * Build it against an installed TableKit with CMake (find_package(TableKit),
 * see CMakeLists.txt here) or with pkg-config (see Makefile here).
 */
#include <stdio.h>
#include <string.h>

#include <tablekit.h>

enum { kOk = 0, kUsage = 1, kFailed = 2 };

/* The largest parent number the LEVEL_6 key can stand for. */
static const long kMaxDetailParent = 20099999L;

/* The key of the LEVEL_6 tag for the details of record `number` of level
 * `level`, as the tag's expression
 *   STR(LEVEL,1,0)+IIF(REC_PTR<1000000,STR(REC_PTR,6,0),
 *     CHR(55+VAL(LEFT(STR(REC_PTR,8,0),3)))+RIGHT(STR(REC_PTR,8,0),5))
 * builds it: the level digit, then the number right-aligned in six
 * characters up to 999999; from 1000000 on, the character of code
 * 55 + number / 100000 ('A' for 1000000 to 1099999, 'B' for the next
 * 100000, ...) followed by the last five digits, so that keys stay six
 * characters, distinct, and sort after the smaller numbers. Returns 0 for
 * a number no key stands for (above 20099999). */
static int detailKey(char key[8], int level, long number) {
  if (level < 0 || level > 9 || number < 0 || number > kMaxDetailParent) return 0;
  if (number < 1000000L)
    snprintf(key, 8, "%d%6ld", level, number);
  else
    snprintf(key, 8, "%d%c%05ld", level, (char)(55 + number / 100000L), number % 100000L);
  return 1;
}

/* A field's text without the blanks around it, copied into buffer (the
 * record buffer changes when the table moves). */
static const char *fieldText(FIELD4 *field, char *buffer, unsigned size) {
  char *start = buffer;
  char *end;
  f4ncpy(field, buffer, size);
  while (*start == ' ') start++;
  end = start + strlen(start);
  while (end > start && end[-1] == ' ') *--end = '\0';
  return start;
}

static int isBlank(FIELD4 *field) {
  char buffer[256];
  return *fieldText(field, buffer, sizeof buffer) == '\0';
}

/* The open tables and the fields the program reads. */
typedef struct {
  DATA4 *claims, *lines, *details;
  FIELD4 *claimRec, *claimId, *claimStatus, *claimCharged, *claimPaid;
  FIELD4 *lineRec, *lineQualifier, *lineCode, *lineModifiers[4], *lineCharged, *linePaid;
  FIELD4 *detailRecord, *detailGroup, *detailCode, *detailAmount, *detailQuantity;
} Tables;

/* Prints the details of record `number` of level `level`, indented. */
static int printDetails(Tables *t, int level, long number, const char *indent) {
  char key[8];
  char group[8], code[64], record[8];
  int rc;
  if (!detailKey(key, level, number)) {
    fprintf(stderr, "claims: LEVEL_%d record %ld: no LEVEL_6 key stands for numbers above %ld\n", level, number,
            kMaxDetailParent);
    return kFailed;
  }
  for (rc = d4seek(t->details, key); rc == r4success; rc = d4seekNext(t->details, key)) {
    if (d4deleted(t->details)) continue;
    printf("%s%s %s %s", indent, fieldText(t->detailRecord, record, sizeof record),
           fieldText(t->detailGroup, group, sizeof group), fieldText(t->detailCode, code, sizeof code));
    if (f4double(t->detailAmount) != 0.0) printf(": %.2f", f4double(t->detailAmount));
    if (f4double(t->detailQuantity) != 0.0) printf(" (quantity %.2f)", f4double(t->detailQuantity));
    putchar('\n');
  }
  return rc < 0 ? kFailed : kOk;
}

/* Prints the service lines of claim number `claim`, each with its details. */
static int printLines(Tables *t, long claim) {
  const double key = (double)claim;
  int rc;
  for (rc = d4seekDouble(t->lines, key); rc == r4success; rc = d4seekNextDouble(t->lines, key)) {
    char qualifier[8], code[64], modifier[8];
    const long number = f4long(t->lineRec);
    int i;
    if (d4deleted(t->lines)) continue;
    printf("  Service line %ld (%s:%s", number, fieldText(t->lineQualifier, qualifier, sizeof qualifier),
           fieldText(t->lineCode, code, sizeof code));
    for (i = 0; i < 4; i++) {
      if (!isBlank(t->lineModifiers[i])) printf(":%s", fieldText(t->lineModifiers[i], modifier, sizeof modifier));
    }
    printf("): charged %.2f, paid %.2f\n", f4double(t->lineCharged), f4double(t->linePaid));
    /* The details move the LEVEL_6 table only: the line stays current. */
    if (printDetails(t, 5, number, "    ") != kOk) return kFailed;
  }
  return rc < 0 ? kFailed : kOk;
}

static int printClaims(Tables *t) {
  int rc;
  for (rc = d4top(t->claims); rc == r4success; rc = d4skip(t->claims, 1L)) {
    char id[64], status[8];
    const long number = f4long(t->claimRec);
    if (d4deleted(t->claims)) continue;
    printf("Claim %s (L4_REC %ld): status %s, charged %.2f, paid %.2f\n", fieldText(t->claimId, id, sizeof id),
           number, fieldText(t->claimStatus, status, sizeof status), f4double(t->claimCharged),
           f4double(t->claimPaid));
    if (printDetails(t, 4, number, "  ") != kOk) return kFailed;
    if (printLines(t, number) != kOk) return kFailed;
  }
  return rc < 0 ? kFailed : kOk;
}

/* Opens DIR/LEVEL_n and, for n > 4, its index file DIR/LEVEL_n.MDX with the
 * tag LEVEL_n selected. */
static DATA4 *openLevel(CODE4 *cb, const char *dir, int n) {
  char name[256];
  char tagName[16];
  DATA4 *data;
  INDEX4 *index;
  TAG4 *tag;
  if (snprintf(name, sizeof name, "%s/LEVEL_%d", dir, n) >= (int)sizeof name) {
    fprintf(stderr, "claims: %s: the directory name is too long\n", dir);
    return NULL;
  }
  data = d4open(cb, name);
  if (data == NULL || n == 4) return data;
  index = i4open(data, name);
  snprintf(tagName, sizeof tagName, "LEVEL_%d", n);
  tag = index == NULL ? NULL : i4tag(index, tagName);
  if (tag == NULL) return NULL;
  d4tagSelect(data, tag);
  return data;
}

/* Looks up the fields; 0 when one is missing (the engine reports which). */
static int findFields(Tables *t) {
  int i;
  t->claimRec = d4field(t->claims, "L4_REC");
  t->claimId = d4field(t->claims, "CLP01");
  t->claimStatus = d4field(t->claims, "CLP02");
  t->claimCharged = d4field(t->claims, "CLP03");
  t->claimPaid = d4field(t->claims, "CLP04");
  t->lineRec = d4field(t->lines, "L5_REC");
  t->lineQualifier = d4field(t->lines, "SVC01_1");
  t->lineCode = d4field(t->lines, "SVC01_2");
  for (i = 0; i < 4; i++) {
    char name[16];
    snprintf(name, sizeof name, "SVC01_%d", i + 3);
    t->lineModifiers[i] = d4field(t->lines, name);
    if (t->lineModifiers[i] == NULL) return 0;
  }
  t->lineCharged = d4field(t->lines, "SVC02");
  t->linePaid = d4field(t->lines, "SVC03");
  t->detailRecord = d4field(t->details, "RECORD");
  t->detailGroup = d4field(t->details, "GROUP");
  t->detailCode = d4field(t->details, "CODE");
  t->detailAmount = d4field(t->details, "AMOUNT");
  t->detailQuantity = d4field(t->details, "QUANTITY");
  return t->claimRec && t->claimId && t->claimStatus && t->claimCharged && t->claimPaid && t->lineRec &&
         t->lineQualifier && t->lineCode && t->lineCharged && t->linePaid && t->detailRecord && t->detailGroup &&
         t->detailCode && t->detailAmount && t->detailQuantity;
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : "DATA";
  CODE4 cb;
  Tables t;
  int status = kFailed;
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fputs("usage: claims [DIR]\n", stderr);
    return kUsage;
  }
  memset(&t, 0, sizeof t);
  /* light: no background workers for a short reader */
  if (code4initLow(&cb, 0, TK_HEADER_VERSION, (long)sizeof(CODE4), 1) != 0) return kFailed;
  c4setAccessMode(&cb, 2); /* others may read the tables meanwhile, not write them */
  c4setReadOnlyDo(&cb, 1);
  c4setAutoOpen(&cb, 0);
  t.claims = openLevel(&cb, dir, 4);
  t.lines = t.claims ? openLevel(&cb, dir, 5) : NULL;
  t.details = t.lines ? openLevel(&cb, dir, 6) : NULL;
  if (t.details != NULL && findFields(&t)) status = printClaims(&t);
  if (fflush(stdout) != 0) status = kFailed;
  code4close(&cb);
  code4initUndo(&cb);
  return status;
}

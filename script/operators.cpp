/*
 * Binary and unary operators on the script's value cells. Each one takes the left operand A in
 * place and replaces it with the result, while B is only read. A pair of integers stays 32-bit
 * with wrapping arithmetic, and an integer paired with a float goes through double. ADD joins
 * texts when either side is a string. A pair of operands that no rule covers is logged with both
 * values and, in most operators, leaves A unchanged. Comparisons and tests give INTEGER 1 or 0.
 */
#include "script/operators.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "script/context.h"
#include "script/format.h"
#include "script/lookup.h"
#include "script/memory.h"

// 32-bit integer arithmetic wraps: it is done on unsigned words.
static int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
// Working on unsigned words makes +, -, * and negation wrap instead of overflowing: INT32_MAX + 1
// gives INT32_MIN.
static uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Saturates rather than wraps: 3e9 gives INT32_MAX, -3e9 gives INT32_MIN and NaN gives 0. Other
// values truncate toward zero, so -2.7 gives -2.
int32_t SV_DoubleToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

static bool IsString(const ScriptValue* v) { return v->tag == VARTYPE_STRING || v->tag == VARTYPE_DSTRING; }
static bool IsNumber(const ScriptValue* v) { return v->tag == VARTYPE_INTEGER || v->tag == VARTYPE_FLOAT; }
// An INTEGER converts to double exactly, since every 32-bit value fits in a double's mantissa.
static double AsDouble(const ScriptValue* v) { return v->tag == VARTYPE_FLOAT ? v->f : static_cast<double>(v->i); }
// A DSTRING cell without record reads as the empty text.
static const char* Text(const ScriptValue* v) {
    const char* t = SV_GetString(v);
    return t ? t : "";
}

static void Illegal2(const char* op, const ScriptValue* a, const ScriptValue* b) {
    // SV_TextOf renders each operand for the log line.
    SV_TextOf ta(a), tb(b);
    Qel_BannerPrintf("%s illegal operands to %s: %s, %s\n", SE_PositionText(), op, ta.text, tb.text);
}

static void Illegal1(const char* op, const ScriptValue* a) {
    SV_TextOf ta(a);
    Qel_BannerPrintf("%s illegal operand to %s: %s\n", SE_PositionText(), op, ta.text);
}

// The text of a number as it is joined to a string, by the value formatter
// ("%d" of an INTEGER written here, as the formatter would); its length.
static uint32_t NumberText(const ScriptValue* v, char* buf, size_t size) {
    if (v->tag == VARTYPE_INTEGER) {
        // A 64-byte buffer always holds the decimal text of a 32-bit integer, which is at most 11
        // characters.
        auto [end, ec] = std::to_chars(buf, buf + size, v->i);
        return ec == std::errc() ? static_cast<uint32_t>(end - buf) : 0;
    }
    // The first call has no buffer and its result is compared with the buffer size as a length. A
    // float whose text would not fit yields length 0 and so joins nothing; otherwise the second
    // call writes the text.
    if (SV_FormatValue(nullptr, "%g", v, 1) >= size) return 0;
    SV_FormatValue(buf, "%g", v, 1);
    return static_cast<uint32_t>(std::strlen(buf));
}

// The text of a string operand and its length; a DSTRING cell without
// record reads as the empty text.
static const char* Text(const ScriptValue* v, uint32_t* length) {
    const char* t = SV_TextAndLength(v, length);
    if (t) return t;
    *length = 0;
    return "";
}

void SV_OpAdd(ScriptValue* a, const ScriptValue* b) {
    // A string result is built straight into the new DSTRING; when memory
    // runs out A stays as it was.
    char num[64];
    uint32_t ll, lr;
    // The integer pair is tested before the general number pair, so 2 + 3 stays INTEGER 5, while 2
    // + 0.5 becomes FLOAT 2.5.
    if (a->tag == VARTYPE_INTEGER && b->tag == VARTYPE_INTEGER) {
        SV_AssignInt(a, Wrap(U(a->i) + U(b->i)));
    } else if (IsNumber(a) && IsNumber(b)) {
        SV_AssignFloat(a, AsDouble(a) + AsDouble(b));
    } else if (IsNumber(a) && IsString(b)) {
        // A number on the left is written before the text: 3 + "x" gives "3x". A float is
        // formatted with %g, so 1.5 + "m" gives "1.5m".
        ll = NumberText(a, num, sizeof num);
        const char* right = Text(b, &lr);
        SV_AssignJoined(a, num, ll, right, lr);
    } else if (IsString(a) && IsNumber(b)) {
        const char* left = Text(a, &ll);
        lr = NumberText(b, num, sizeof num);
        SV_AssignJoined(a, left, ll, num, lr);
    } else if (IsString(a) && IsString(b)) {
        const char* left = Text(a, &ll);
        const char* right = Text(b, &lr);
        SV_AssignJoined(a, left, ll, right, lr);
    } else {
        // Objects, arrays, tables and other tags cannot be added; A keeps its value after the log
        // line.
        Illegal2("ADD", a, b);
    }
}

// A null OBJECT counts as id -1 in subtraction.
static int32_t ObjectId(const ScriptValue* v) { return v->object ? v->object->id : -1; }

void SV_OpSub(ScriptValue* a, const ScriptValue* b) {
    if (a->tag == VARTYPE_INTEGER && b->tag == VARTYPE_INTEGER) {
        SV_AssignInt(a, Wrap(U(a->i) - U(b->i)));
    } else if (IsNumber(a) && IsNumber(b)) {
        SV_AssignFloat(a, AsDouble(a) - AsDouble(b));
    } else if (a->tag == VARTYPE_OBJECT && b->tag == VARTYPE_INTEGER) {
        // Subtracting a number from an OBJECT works on the object's id and yields an INTEGER: an
        // object with id 7 minus 2 gives 5, and a null object minus 1 gives -2.
        SV_AssignInt(a, Wrap(U(ObjectId(a)) - U(b->i)));
    } else if (a->tag == VARTYPE_OBJECT && b->tag == VARTYPE_FLOAT) {
        // A float on the right is first saturated to an integer, which truncates, so id 7 minus
        // 2.9 gives 5.
        SV_AssignInt(a, Wrap(U(ObjectId(a)) - U(SV_DoubleToInt(b->f))));
    } else {
        Illegal2("SUB", a, b);
    }
}

void SV_OpMul(ScriptValue* a, const ScriptValue* b) {
    // Multiplication wraps as well: 65536 * 65536 gives 0.
    if (a->tag == VARTYPE_INTEGER && b->tag == VARTYPE_INTEGER) SV_AssignInt(a, Wrap(U(a->i) * U(b->i)));
    else if (IsNumber(a) && IsNumber(b)) SV_AssignFloat(a, AsDouble(a) * AsDouble(b));
    else Illegal2("MUL", a, b);
}

static void DivisionByZero(const char* op) {
    Qel_BannerPrintf("%s *** %s: DIVISION BY ZERO ***\n", SE_PositionText(), op);
}

void SV_OpDiv(ScriptValue* a, const ScriptValue* b) {
    if (a->tag == VARTYPE_INTEGER && b->tag == VARTYPE_INTEGER) {
        // An integer division by zero logs and yields 0 instead of trapping.
        if (b->i == 0) {
            DivisionByZero("DIV");
            SV_AssignInt(a, 0);
        } else if (b->i == -1) {
            SV_AssignInt(a, Wrap(0u - U(a->i)));  // INT_MIN / -1 wraps to INT_MIN
        } else {
            // Integer division truncates toward zero: -7 / 2 gives -3.
            SV_AssignInt(a, a->i / b->i);
        }
    } else if (IsNumber(a) && IsNumber(b)) {
        double d = AsDouble(b);
        // Only an exact zero counts as division by zero, and it yields 0.0 rather than an
        // infinity; a tiny divisor such as 1e-300 divides normally.
        if (d == 0.0) {
            DivisionByZero("DIV");
            SV_AssignFloat(a, 0.0);
        } else {
            SV_AssignFloat(a, AsDouble(a) / d);
        }
    } else {
        Illegal2("DIV", a, b);
    }
}

void SV_OpMod(ScriptValue* a, const ScriptValue* b) {
    // MOD takes integers only; a float on either side is an illegal operand.
    if (a->tag != VARTYPE_INTEGER || b->tag != VARTYPE_INTEGER) {
        Illegal2("MOD", a, b);
    } else if (b->i == 0) {
        DivisionByZero("MOD");
        SV_AssignInt(a, 0);
    } else if (b->i == -1) {
        // Any integer modulo -1 is 0; taking it apart also keeps INT32_MIN % -1 from overflowing.
        SV_AssignInt(a, 0);
    } else {
        // The remainder takes the sign of the dividend: -7 % 3 gives -1.
        SV_AssignInt(a, a->i % b->i);
    }
}

static bool BothInt(const ScriptValue* a, const ScriptValue* b) {
    return a->tag == VARTYPE_INTEGER && b->tag == VARTYPE_INTEGER;
}

void SV_OpAnd(ScriptValue* a, const ScriptValue* b) {
    if (BothInt(a, b)) SV_AssignInt(a, a->i & b->i);
    else Illegal2("AND", a, b);
}

void SV_OpOr(ScriptValue* a, const ScriptValue* b) {
    if (BothInt(a, b)) SV_AssignInt(a, a->i | b->i);
    else Illegal2("OR", a, b);
}

void SV_OpEor(ScriptValue* a, const ScriptValue* b) {
    if (BothInt(a, b)) SV_AssignInt(a, a->i ^ b->i);
    else Illegal2("EOR", a, b);
}

void SV_OpLsh(ScriptValue* a, const ScriptValue* b) {
    // The shift count is taken modulo 32, so 1 << 33 gives 2. Shifting the unsigned word keeps
    // bits pushed out at the top well defined.
    if (BothInt(a, b)) SV_AssignInt(a, Wrap(U(a->i) << (b->u & 31)));
    else Illegal2("LSH", a, b);
}

void SV_OpRsh(ScriptValue* a, const ScriptValue* b) {
    // The shift is done on the signed value, so it is arithmetic: -8 >> 1 gives -4.
    if (BothInt(a, b)) SV_AssignInt(a, a->i >> (b->u & 31));
    else Illegal2("RSH", a, b);
}

enum class Order { LT, GT, LE, GE };

static void Compare(ScriptValue* a, const ScriptValue* b, Order o, const char* name) {
    // Ordering is numeric only: strings and other tags are logged as illegal and A keeps its
    // value.
    if (!IsNumber(a) || !IsNumber(b)) {
        Illegal2(name, a, b);
        return;
    }
    bool r;
    // Two integers compare exactly; if either side is a float, both compare as doubles.
    if (BothInt(a, b)) {
        int32_t x = a->i, y = b->i;
        r = o == Order::LT ? x < y : o == Order::GT ? x > y : o == Order::LE ? x <= y : x >= y;
    } else {
        double x = AsDouble(a), y = AsDouble(b);  // a NaN makes all four false
        r = o == Order::LT ? x < y : o == Order::GT ? x > y : o == Order::LE ? x <= y : x >= y;
    }
    SV_AssignInt(a, r ? 1 : 0);
}

void SV_OpLt(ScriptValue* a, const ScriptValue* b) { Compare(a, b, Order::LT, "LT"); }
void SV_OpGt(ScriptValue* a, const ScriptValue* b) { Compare(a, b, Order::GT, "GT"); }
void SV_OpLe(ScriptValue* a, const ScriptValue* b) { Compare(a, b, Order::LE, "LE"); }
void SV_OpGe(ScriptValue* a, const ScriptValue* b) { Compare(a, b, Order::GE, "GE"); }

// Equality as EQ and NE share it; `ne` negates the comparisons.
static void Equality(ScriptValue* a, const ScriptValue* b, bool ne) {
    const char* name = ne ? "NE" : "EQ";
    bool eq;
    // A number on the left compares by value with an integer or a float on the right, so 2 == 2.0
    // gives 1.
    if (a->tag == VARTYPE_INTEGER || a->tag == VARTYPE_FLOAT) {
        if (!IsNumber(b)) return;  // a non-number right operand leaves A as it is
        if (BothInt(a, b)) eq = a->i == b->i;
        else eq = AsDouble(a) == AsDouble(b);
    } else if (IsString(a) && IsString(b)) {
        // STRING and DSTRING compare by content, up to the first zero byte, whichever of the two
        // kinds each side is.
        eq = std::strcmp(Text(a), Text(b)) == 0;
    } else if (a->tag != b->tag) {
        // Two values of different tags not matched above are EQ only when both are false; NE is 1
        // as soon as either one is true.
        int r = ne ? (SV_IsTrue(a) || SV_IsTrue(b)) : (SV_IsFalse(a) && SV_IsFalse(b));
        SV_AssignInt(a, r);
        return;
    } else if (a->tag == VARTYPE_OBJECT) {
        // OBJECT equality compares the pointers, so two null OBJECT values are equal.
        eq = a->object == b->object;
    } else {
        // Two values of the same tag with no rule, such as two ARRAY values, are logged and A
        // becomes 0, for EQ and NE alike.
        Illegal2(name, a, b);
        SV_AssignInt(a, 0);
        return;
    }
    SV_AssignInt(a, (ne ? !eq : eq) ? 1 : 0);
}

void SV_OpEq(ScriptValue* a, const ScriptValue* b) { Equality(a, b, false); }
void SV_OpNe(ScriptValue* a, const ScriptValue* b) { Equality(a, b, true); }

void SV_OpMinus(ScriptValue* a) {
    // Integer negation wraps, so -INT32_MIN stays INT32_MIN. A float is negated in place and keeps
    // its tag. MINUS of an OBJECT gives the object's id as an INTEGER, not negated, and gives 1
    // for a null object.
    if (a->tag == VARTYPE_INTEGER) SV_AssignInt(a, Wrap(0u - U(a->i)));
    else if (a->tag == VARTYPE_FLOAT) a->f = -a->f;
    else if (a->tag == VARTYPE_OBJECT) SV_AssignInt(a, a->object ? a->object->id : 1);
    else Illegal1("MINUS", a);
}

// NOT accepts every tag and never logs an illegal operand; SV_IsFalse decides the result.
void SV_OpNot(ScriptValue* a) { SV_AssignInt(a, SV_IsFalse(a) ? 1 : 0); }

void SV_OpInv(ScriptValue* a) {
    // The bitwise complement of 0 is -1.
    if (a->tag == VARTYPE_INTEGER) SV_AssignInt(a, ~a->i);
    else Illegal1("INV", a);
}

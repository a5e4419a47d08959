/*
 * Evaluates the expressions that drive effect parameters: the text is cut into tokens, and a
 * recursive-descent parser computes the value while it reads, without building a tree. ParamValue
 * starts an evaluation, and an expression that refers to another parameter calls ParamValue again
 * one depth further, so links are a recursion through this code. The link count and the chain of
 * open links are kept per thread and reset at depth 0. When an expression fails, ParamValue
 * reports it and keeps the stored value, but a LinkError met deeper down goes up to the parameter
 * first asked for.
 */
#include "simhost/model/expressions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "simhost/model/geometry.h"
#include "simhost/model/layer_streams.h"

namespace simhost {
namespace {

// Limits that keep an evaluation bounded in stack, time and memory.
constexpr int kMaxDepth = 16;             // links followed in a row (one expression to the next)
// The depth limit alone would not bound the work: if each expression followed two links, 16 levels
// would allow 131070 of them.
constexpr int kMaxLinks = 256;            // links followed in one evaluation in all
// Counted separately in each Evaluator, so every expression along a chain of links may use the
// full amount.
constexpr int kMaxNesting = 64;           // brackets, calls and signs inside each other
constexpr std::size_t kMaxLength = 4096;  // characters of one expression

// Links followed so far by the outermost evaluation running on this thread, and the
// parameters (instance, index) of the links being followed now, outermost first.
thread_local int t_links = 0;
thread_local std::vector<std::pair<int, PF_ParamIndex>> t_chain;

// For a string, text holds the content without quotes and escapes; for a number, the digits as
// written, with the value in number.
struct Token {
    enum class Kind { kIdent, kNumber, kString, kPunct, kEnd } kind;
    std::string text;
    double number = 0;
};

// The list ends with a kEnd token, which the parser depends on: Peek() has no bounds test, and the
// one method that steps past kEnd, Primary, throws at once.
std::vector<Token> Tokenize(const std::string& s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$')) ++j;
            out.push_back({Token::Kind::kIdent, s.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            const char* begin = s.c_str() + i;
            char* end = nullptr;
            // strtod decides where the number ends, so 1.5e3 is one token with the value 1500.
            const double v = std::strtod(begin, &end);
            const auto used = static_cast<std::size_t>(end - begin);
            // A number such as 1e999 comes back from strtod as infinity and is refused here.
            if (!std::isfinite(v))
                throw ExpressionError("the number " + s.substr(i, used) + " is beyond the range of a double");
            out.push_back({Token::Kind::kNumber, s.substr(i, used), v});
            i += used;
        } else if (c == '"' || c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            for (; j < s.size() && s[j] != c; ++j) {
                // The backslash is dropped and the next character taken literally: an escaped
                // quote does not end the string, and \n gives the letter n, not a line break.
                if (s[j] == '\\' && j + 1 < s.size()) ++j;
                text += s[j];
            }
            if (j >= s.size()) throw ExpressionError("unterminated string");
            out.push_back({Token::Kind::kString, text});
            i = j + 1;
        } else if (std::string("().[],;-").find(c) != std::string::npos) {
            // The minus is the only arithmetic sign in the set; a plus or an asterisk is an
            // unexpected character.
            out.push_back({Token::Kind::kPunct, std::string(1, c)});
            ++i;
        } else {
            throw ExpressionError(std::string("unexpected character '") + c + "'");
        }
    }
    out.push_back({Token::Kind::kEnd, ""});
    return out;
}

// A value during evaluation.
struct Value {
    // Only kNumber can be a final result. The other kinds are steps on the way, such as a
    // composition, then its layer, then an effect, whose call gives a parameter's number.
    enum class Kind { kNumber, kVector, kString, kComp, kLayer, kEffect, kToWorld } kind = Kind::kNumber;
    std::vector<double> v;  // number: one element
    // For kString the text; for kComp and kLayer either empty or the method name that has been
    // read and still needs its arguments.
    std::string s;
    int id = 0;  // comp, layer or effect instance
};

Value Number(double d) { return {Value::Kind::kNumber, {d}, "", 0}; }

// A null entry in the table matches nothing, so a stream without an alias needs no special case.
bool NameIs(const char* table_name, const std::string& name) { return table_name != nullptr && name == table_name; }

// Serves one expression, for one layer at one time. Each parsing method starts at pos_ and leaves
// it on the first token it did not use.
class Evaluator {
public:
    Evaluator(ModelHost& host, const EffectInstance& instance, double seconds, int depth)
        : host_(host), project_(host.project()), seconds_(seconds), depth_(depth) {
        // Checked once here, so Primary can use layer_ without testing it again.
        layer_ = project_.FindLayer(instance.layer);
        if (layer_ == nullptr) throw ExpressionError("the effect's layer is gone");
    }

    double Run(const std::string& text) {
        tokens_ = Tokenize(text);
        pos_ = 0;
        const Value v = Expression();
        // One closing semicolon is allowed; whatever follows it is an error, so the text is a
        // single value and not a list of statements.
        if (Peek().text == ";") ++pos_;
        if (Peek().kind != Token::Kind::kEnd) throw ExpressionError("unexpected '" + Peek().text + "'");
        // A vector is refused too: it must first be indexed down to one number.
        if (v.kind != Value::Kind::kNumber) throw ExpressionError("the result is not a number");
        return v.v[0];
    }

private:
    const Token& Peek() const { return tokens_[pos_]; }
    bool Accept(const char* punct) {
        if (Peek().kind == Token::Kind::kPunct && Peek().text == punct) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(const char* punct) {
        if (!Accept(punct)) throw ExpressionError(std::string("expected '") + punct + "'");
    }

    // Counts how deeply expressions sit inside each other while one is parsed.
    struct Nested {
        explicit Nested(int* n) : n_(n) {
            if (++*n_ > kMaxNesting) {
                // The destructor does not run for an object whose constructor throws, so the count
                // is taken back here.
                --*n_;
                throw ExpressionError("nested more than " + std::to_string(kMaxNesting) + " deep");
            }
        }
        ~Nested() { --*n_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        int* n_;
    };

    // Reads a minus and its operand, or a primary followed by any run of .name, (arguments) and
    // [index]. In thisComp.layer("A").effect("B")(1), v is in turn the composition, its pending
    // layer method, the layer, its pending effect method, the effect and the parameter's number.
    Value Expression() {
        const Nested nested(&nesting_);
        // The minus is only a sign. It applies after the suffixes, so -p[0] negates the element;
        // in 5-3 the 5 is already complete, and Run rejects the leftover minus.
        if (Accept("-")) {
            Value v = Expression();
            for (double& d : v.v) d = -d;
            return v;
        }
        Value v = Primary();
        for (;;) {
            if (Accept(".")) {
                if (Peek().kind != Token::Kind::kIdent) throw ExpressionError("expected a name after '.'");
                v = Member(v, tokens_[pos_++].text);
            } else if (Accept("(")) {
                std::vector<Value> args;
                if (!Accept(")")) {
                    do {
                        args.push_back(Expression());
                    } while (Accept(","));
                    Expect(")");
                }
                v = Call(v, args);
            } else if (Accept("[")) {
                const Value index = Expression();
                Expect("]");
                if (v.kind != Value::Kind::kVector || index.kind != Value::Kind::kNumber) {
                    throw ExpressionError("only a vector can be indexed by a number");
                }
                const double i = index.v[0];
                // Indices count from 0: with three elements 0, 1 and 2 pass, while 3, -1 and 1.5
                // are refused before the cast.
                if (i != std::floor(i) || i < 0 || i >= static_cast<double>(v.v.size())) {
                    throw ExpressionError("index out of range");
                }
                v = Number(v.v[static_cast<std::size_t>(i)]);
            } else {
                return v;
            }
        }
    }

    Value Primary() {
        const Token t = tokens_[pos_++];
        switch (t.kind) {
            case Token::Kind::kNumber: return Number(t.number);
            case Token::Kind::kString: return {Value::Kind::kString, {}, t.text, 0};
            case Token::Kind::kPunct:
                if (t.text == "(") {
                    Value v = Expression();
                    Expect(")");
                    return v;
                }
                throw ExpressionError("unexpected '" + t.text + "'");
            case Token::Kind::kEnd: throw ExpressionError("unexpected end");
            case Token::Kind::kIdent: break;
        }
        if (t.text == "thisComp") return {Value::Kind::kComp, {}, "", layer_->comp};
        if (t.text == "thisLayer") return {Value::Kind::kLayer, {}, "", layer_->id};
        if (t.text == "toWorld") return {Value::Kind::kToWorld, {}, "", layer_->id};
        // A bare name is looked up on the layer that carries the effect.
        return LayerAttribute(*layer_, t.text);
    }

    // A layer's attribute by its expression name.
    Value LayerAttribute(const Layer& layer, const std::string& name) {
        for (const LayerStreamInfo& a : kLayerStreams) {
            if (!NameIs(a.expression, name) && !NameIs(a.expression_alias, name)) continue;
            // The name is known to the language but this layer lacks the stream, which is a
            // different error from an unknown name.
            if (layer.Find(a.stream) == nullptr) throw ExpressionError("the layer has no " + name);
            const Value4 v = layer.ValueAt(a.stream, seconds_);
            if (a.size == 1) return Number(v[0]);
            // Every stream whose size is not 1 becomes three elements; the fourth component is
            // dropped.
            return {Value::Kind::kVector, {v[0], v[1], v[2]}, "", 0};
        }
        throw ExpressionError("unknown name '" + name + "'");
    }

    Value Member(const Value& on, const std::string& name) {
        if (on.kind == Value::Kind::kComp) {
            if (name == "layer") return {Value::Kind::kComp, {}, "layer", on.id};  // awaits its call
            throw ExpressionError("a composition has no '" + name + "'");
        }
        if (on.kind == Value::Kind::kLayer) {
            // Still a layer, but marked: the text "effect" is what lets Call accept it.
            if (name == "effect") return {Value::Kind::kLayer, {}, "effect", on.id};
            if (name == "toWorld") return {Value::Kind::kToWorld, {}, "", on.id};
            return LayerAttribute(*project_.FindLayer(on.id), name);
        }
        throw ExpressionError("no member '" + name + "' here");
    }

    Value Call(const Value& fn, const std::vector<Value>& args) {
        if (fn.kind == Value::Kind::kComp && fn.s == "layer") {
            const Item* comp = project_.FindComp(fn.id);
            if (comp == nullptr || args.size() != 1) throw ExpressionError("layer() takes one name or index");
            if (args[0].kind == Value::Kind::kString) {
                for (int id : comp->layers) {
                    const Layer* l = project_.FindLayer(id);
                    // A layer with no name of its own goes by its source's name. Where names
                    // repeat, the first in the composition's order wins.
                    if (l != nullptr && (l->name.empty() ? l->source_name : l->name) == args[0].s) {
                        return {Value::Kind::kLayer, {}, "", id};
                    }
                }
                throw ExpressionError("no layer named \"" + args[0].s + "\"");
            }
            if (args[0].kind == Value::Kind::kNumber) {
                const double i = args[0].v[0];  // 1-based, as the language counts layers
                if (i == std::floor(i) && i >= 1 && i <= static_cast<double>(comp->layers.size())) {
                    // The tests above keep the subtraction inside the list: with three layers, 1
                    // to 3 select elements 0 to 2.
                    return {Value::Kind::kLayer, {}, "", comp->layers[static_cast<std::size_t>(i) - 1]};
                }
            }
            throw ExpressionError("no such layer");
        }
        if (fn.kind == Value::Kind::kLayer && fn.s == "effect") {
            const Layer* l = project_.FindLayer(fn.id);
            if (args.size() != 1 || args[0].kind != Value::Kind::kString)
                throw ExpressionError("effect() takes a name");
            for (int e : l->effects) {
                const EffectInstance* inst = project_.FindEffect(e);
                // The search goes by the definition's name, so of two instances of one effect the
                // first is taken; an instance whose definition the host does not find is passed
                // over.
                const EffectDefinition* ie = inst != nullptr ? host_.EffectByKey(inst->key) : nullptr;
                if (ie != nullptr && ie->name == args[0].s) return {Value::Kind::kEffect, {}, "", e};
            }
            throw ExpressionError("layer \"" + l->name + "\" has no effect named \"" + args[0].s + "\"");
        }
        if (fn.kind == Value::Kind::kEffect) return Parameter(fn.id, args);
        if (fn.kind == Value::Kind::kToWorld) {
            if (args.size() != 1 || (args[0].kind != Value::Kind::kVector && args[0].kind != Value::Kind::kNumber)) {
                throw ExpressionError("toWorld() takes a point");
            }
            std::vector<double> p = args[0].v;
            // Vectors already have three elements here, so this fills up a bare number, which
            // counts as x: toWorld(5) maps the point (5, 0, 0).
            p.resize(3, 0.0);
            const A_Matrix4 m = LayerToWorld(project_, *project_.FindLayer(fn.id), seconds_);
            std::vector<double> w(3);
            // The point is a row vector multiplied from the left, matching geometry.cpp, so the
            // translation is read from row 3.
            for (int c = 0; c < 3; ++c)
                w[c] = p[0] * m.mat[0][c] + p[1] * m.mat[1][c] + p[2] * m.mat[2][c] + m.mat[3][c];
            return {Value::Kind::kVector, w, "", 0};
        }
        throw ExpressionError("this cannot be called");
    }

    // An effect parameter's value, by index or name, after its own expression.
    Value Parameter(int instance_id, const std::vector<Value>& args) {
        const EffectInstance& inst = *project_.FindEffect(instance_id);
        const EffectDefinition* ie = host_.EffectByKey(inst.key);
        if (args.size() != 1) throw ExpressionError("a parameter is named by one index or name");
        // Stays -1 when nothing matches. Parameter 0 cannot be reached by index or by name, as
        // both start at 1.
        PF_ParamIndex index = -1;
        if (args[0].kind == Value::Kind::kNumber) {
            const double i = args[0].v[0];
            if (i == std::floor(i) && i >= 1 && i < static_cast<double>(inst.params.size()))
                index = static_cast<PF_ParamIndex>(i);
        } else if (args[0].kind == Value::Kind::kString && ie != nullptr) {
            for (std::size_t i = 1; i < inst.params.size(); ++i) {
                if (args[0].s == inst.params[i].def.name) {
                    index = static_cast<PF_ParamIndex>(i);
                    break;
                }
            }
        }
        if (index < 1) throw ExpressionError("no such parameter");
        const Layer* target_layer = project_.FindLayer(inst.layer);
        const std::string target = "layer \"" + (target_layer != nullptr ? target_layer->name : std::string("?")) +
                                   "\", parameter " + std::to_string(index);
        // The parameter asked for at depth 0 is not in the chain, so an expression that refers to
        // itself goes round once: the first reference adds it, the second finds it.
        for (const auto& link : t_chain) {
            if (link.first == instance_id && link.second == index) {
                throw LinkError("the expressions refer to each other in a cycle (through " + target + ")");
            }
        }
        // Checked before the target is looked at, so a link counts even if the target has no
        // expression.
        if (depth_ + 1 > kMaxDepth) {
            throw LinkError("the expressions follow more than " + std::to_string(kMaxDepth) +
                            " links in a row (the next to " + target + ")");
        }
        // Unlike the chain, this count does not go down when a link is done, so it also bounds
        // links that stand side by side.
        if (++t_links > kMaxLinks) {
            throw LinkError("the expressions follow more than " + std::to_string(kMaxLinks) + " links");
        }
        t_chain.emplace_back(instance_id, index);
        // Removes the link on return and on an exception alike; otherwise a second reference to
        // the same parameter later in the expression would look like a cycle.
        struct Pop {
            ~Pop() { t_chain.pop_back(); }
        } pop;
        // The target's own expression is applied first. An ordinary error in it is reported for
        // the target and its stored value is used here; a LinkError passes through.
        const PF_ParamDef d = ParamValue(host_, inst, index, seconds_, depth_ + 1);
        switch (d.param_type) {
            case PF_Param_CHECKBOX: return Number(d.u.bd.value);
            case PF_Param_POPUP: return Number(d.u.pd.value);
            case PF_Param_FLOAT_SLIDER: return Number(d.u.fs_d.value);
            // Angles are 16.16 fixed point: 2949120 gives 45.
            case PF_Param_ANGLE: return Number(d.u.ad.value / 65536.0);
            default: throw ExpressionError("the parameter holds no value");
        }
    }

    ModelHost& host_;
    Project& project_;
    const Layer* layer_ = nullptr;
    double seconds_;
    // Links followed from the outermost parameter to this expression; 0 for the outermost itself.
    int depth_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
};

}  // namespace

double EvaluateExpression(ModelHost& host, const EffectInstance& instance, const std::string& text, double seconds,
                          int depth) {
    // Depth 0 starts afresh, also after an earlier evaluation that failed. Deeper calls must keep
    // the count and chain their callers have built up.
    if (depth == 0) {
        t_links = 0;
        t_chain.clear();
    }
    if (text.size() > kMaxLength) {
        throw ExpressionError("longer than " + std::to_string(kMaxLength) + " characters");
    }
    try {
        return Evaluator(host, instance, seconds, depth).Run(text);
    } catch (const ExpressionError&) {
        // Rethrown as it is, because ParamValue tests for the derived type LinkError, which
        // wrapping would lose.
        throw;
    } catch (const std::exception& e) {
        // Whatever else goes wrong is this expression's error, never the caller's crash.
        throw ExpressionError(e.what());
    }
}

// Works on a copy of the definition, so the stored value survives and is what the caller gets when
// there is no enabled expression or when it fails.
PF_ParamDef ParamValue(ModelHost& host, const EffectInstance& instance, PF_ParamIndex index, double seconds,
                       int depth) {
    const ParamStream& p = instance.params.at(static_cast<std::size_t>(index));
    PF_ParamDef d = p.def;
    if (!p.expression_enabled || p.expression.empty()) return d;
    try {
        const double v = EvaluateExpression(host, instance, p.expression, seconds, depth);
        switch (d.param_type) {
            // The number is brought into the parameter's own form: anything but 0 ticks a
            // checkbox, 2.5 selects popup entry 3, and an angle of 45 is stored as 2949120.
            case PF_Param_CHECKBOX: d.u.bd.value = v != 0 ? 1 : 0; break;
            case PF_Param_POPUP: d.u.pd.value = static_cast<A_long>(std::lround(v)); break;
            case PF_Param_FLOAT_SLIDER: d.u.fs_d.value = v; break;
            case PF_Param_ANGLE: d.u.ad.value = static_cast<PF_Fixed>(std::llround(v * 65536.0)); break;
            default: break;
        }
    } catch (const ExpressionError& e) {
        // Links gone wrong as a whole are the error of the parameter that was asked for.
        if (depth > 0 && dynamic_cast<const LinkError*>(&e) != nullptr) throw;
        const Layer* layer = host.project().FindLayer(instance.layer);
        const EffectDefinition* effect = host.EffectByKey(instance.key);
        const std::string message = "Expression error on layer \"" + (layer ? layer->name : std::string("?")) +
                                    "\", effect \"" + (effect ? effect->name : std::string("?")) + "\", parameter " +
                                    std::to_string(index) + " (\"" + d.name + "\"): " + e.what();
        // The copy still holds the stored value at this point, because it is changed only after
        // the evaluation has succeeded.
        host.ReportExpressionError(message);
    }
    return d;
}

}  // namespace simhost

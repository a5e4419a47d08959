// The part of the host's expression language that simhost evaluates: enough for the links
// AmbrellHelper writes. A small parser over tokens, evaluated against the project:
//
//   thisComp.layer("name").effect("name")(index)      another effect's parameter by index
//   thisComp.layer("name").effect("name")("name")     ... or by name
//   ambient, diffuse, specular, shininess, metal      the layer's material options
//   anchorPoint, position, scale, orientation         the layer's transform (vectors)
//   rotationX, rotationY, rotation                    the layer's rotations
//   toWorld(vector)[i]                                a layer-space point in world space
//   numbers, (…), and thisLayer.<any of the above>
//
// Anything else is an expression error.
#ifndef AMBRELL_SIMHOST_EXPRESSIONS_H
#define AMBRELL_SIMHOST_EXPRESSIONS_H

#include <stdexcept>
#include <string>

#include "simhost/project.h"

namespace simhost {

class Host;

class ExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The links from one expression to the next went wrong as a whole (a cycle, too many in a
// row, too many in all): the error of the evaluation that was asked for, not of whichever
// parameter along the way met the limit.
class LinkError : public ExpressionError {
public:
    using ExpressionError::ExpressionError;
};

// The value of `text` as a parameter of the instance's layer at a composition time; `depth`
// counts the links followed so far (a cycle ends as an error).
double EvaluateExpression(Host& host, const EffectInstance& instance, const std::string& text, double seconds,
                          int depth = 0);

}  // namespace simhost

#endif

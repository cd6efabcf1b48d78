// An invisible game actor that marks a region of a level: a ball of Radius
// (radial) or a square whose surface is AreaSize (square), both in the
// actor's own space, so its Scale and rotation apply.
#pragma once
#include <cstdint>

#include "engine/resources/GameActor.h"

class Area : public Corvane::GameActor {
  CV_CLASS(Area, Corvane::GameActor)
  CV_TYPE_NAME("Area")
  CV_MASTER(Area)

 public:
  enum FormType : int32_t { FORM_RADIAL = 0, FORM_SQUARE = 1 };
  // Null-ended names of FormType.
  static const char* const FORM_TYPE_NAMES[];

  const char* GetClassName() const override { return "Area"; }
  void RegisterProperties(const char* typeName) override;

  // Inside tests on a point already in the area's local space: radial, the 3D
  // distance below Radius; square, |x| and |z| below half the side (height ignored).
  static bool IsInsideRadial(const Corvane::Vector3& local, const Area* area);
  static bool IsInsideSquare(const Corvane::Vector3& local, const Area* area);
  // The world point taken into local space and tested by the form; false for other forms.
  bool IsInside(const Corvane::Vector3& world) const;
  // The inverse of the world matrix applied to a world point.
  Corvane::Vector3 ToLocal(const Corvane::Vector3& world) const;

  // A random world point in the area, drawn with rand(): radial areas draw in
  // the square around the ball (half side Radius, scaled), square areas take
  // the centre of a random cell of whole-unit cells. Height unchanged.
  static Corvane::Vector3 GetRandomPosition(const Area* area);
  Corvane::Vector3 GetRandomPosition() const { return GetRandomPosition(this); }

  int32_t GetFormType() const { return m_iFormType; }
  float GetRadius() const { return m_fRadius; }
  float GetAreaSize() const { return m_fAreaSize; }
  void SetFormType(int32_t form) { m_iFormType = form; }
  void SetRadius(float radius) { m_fRadius = radius; }
  void SetAreaSize(float size) { m_fAreaSize = size; }

 protected:
  int32_t m_iFormType = FORM_RADIAL;
  float m_fRadius = 10.0f;
  float m_fAreaSize = 10.0f;
};

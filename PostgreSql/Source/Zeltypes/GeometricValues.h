// The server's built-in geometric values: point, line segment, box, path,
// polygon, circle and line. Numbers are written in the shortest text that
// reads back as the same double, with '.' whatever the locale; the server's
// "Infinity", "-Infinity" and "NaN" are read and written.
#pragma once

#include <vector>

#include "Zeltypes/DateTimeValues.h"

namespace zel {

class TPgGeometric : public TPgSharedObject {
public:
  using TPgSharedObject::Assign;
  // Copies the NULL flag; the classes copy their values from their own kind
  // and ignore other sources.
  virtual void Assign(const TPgGeometric& source);
};

class TPgPoint : public TPgGeometric {
public:
  using TPgGeometric::Assign;
  double GetX() const { return FX; }
  double GetY() const { return FY; }
  // Store the coordinate and clear NULL (also when it is unchanged).
  void SetX(double value);
  void SetY(double value);
  String GetAsString() const override;
  // "(x,y)" or "x,y"; raises EConvertError "Invalid POINT string".
  void SetAsString(const String& value) override;
  void Assign(const TPgGeometric& source) override;

private:
  double FX = 0, FY = 0;
};

using TPgPointArray = std::vector<TPgPoint*>;

// A list of points the object owns.
class TPgPointsArray : public TPgGeometric {
public:
  using TPgGeometric::Assign;
  ~TPgPointsArray() override;

  bool GetIsNull() const override;
  String GetAsString() const override;
  // "((x,y),...)" closed or "[(x,y),...]" open; raises EConvertError
  // "Invalid geometric string".
  void SetAsString(const String& value) override;
  // Copies the points, and the open or closed state of a path into a path.
  void Assign(const TPgGeometric& source) override;
  virtual bool GetIsClosed() const { return true; }
  virtual void SetIsClosed(bool) {}

  int GetCount() const { return static_cast<int>(FPoints.size()); }
  // Shrinking releases the points past the end; growing adds NULL points at
  // (0,0).
  void SetCount(int value);
  // The list's own point; an index outside 0..Count-1 raises EListError.
  TPgPoint* GetPoint(int index) const;
  const TPgPointArray& AsArray() const { return FPoints; }

protected:
  TPgPointArray FPoints;
};

class TPgLSeg : public TPgPointsArray {
public:
  TPgLSeg() { SetCount(2); }
  TPgPoint* StartPoint() const { return GetPoint(0); }
  TPgPoint* EndPoint() const { return GetPoint(1); }
};

class TPgBox : public TPgPointsArray {
public:
  TPgBox() { SetCount(2); }
  TPgPoint* UpperRight() const { return GetPoint(0); }
  TPgPoint* LowerLeft() const { return GetPoint(1); }
};

class TPgPath : public TPgPointsArray {
public:
  bool GetIsClosed() const override { return FIsClosed; }
  void SetIsClosed(bool value) override { FIsClosed = value; }
  bool GetIsClosedPath() const { return FIsClosed; }
  void SetIsClosedPath(bool value) { FIsClosed = value; }

private:
  bool FIsClosed = false;
};

class TPgPolygon : public TPgPointsArray {};

class TPgCircle : public TPgGeometric {
public:
  using TPgGeometric::Assign;
  TPgCircle();
  ~TPgCircle() override;
  bool GetIsNull() const override;
  String GetAsString() const override;
  // "<(x,y),r>"; characters it does not expect are skipped.
  void SetAsString(const String& value) override;
  void Assign(const TPgGeometric& source) override;
  TPgPoint* Center() const { return FCenter; }
  double GetRadius() const { return FRadius; }
  void SetRadius(double value);

private:
  TPgPoint* FCenter;
  double FRadius = 0;
};

// The line A*x + B*y + C = 0.
class TPgLine : public TPgGeometric {
public:
  using TPgGeometric::Assign;
  String GetAsString() const override;
  // "{A,B,C}"; characters it does not expect are skipped.
  void SetAsString(const String& value) override;
  void Assign(const TPgGeometric& source) override;
  double GetA() const { return FA; }
  double GetB() const { return FB; }
  double GetC() const { return FC; }
  void SetA(double value);
  void SetB(double value);
  void SetC(double value);

private:
  double FC = 0, FB = 0, FA = 0;
};

// The number text of the geometric values.
String PgGeometricNumberToText(double value);
double PgGeometricTextToNumber(const String& text);

}  // namespace zel

/*
 * Implements buttons, labels and text boxes, and the text wrapping that labels use. A button maps
 * its state to one of its state anims, plays it through m_Player, and Update brings it back when a
 * press or pulse has finished. Draw works with or without a batch: without one it only works out
 * placement, so m_Transform, and for buttons and labels m_HitRect, can be set with nothing drawn.
 * Hit rectangles go through whatever matrix is on top of the shared stack, so the point in Draw
 * where they are taken matters.
 */
#include "menuframework/FlashItem.h"

#include "engine/ui/Font.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/MenuHost.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"

namespace FennickFramework {

namespace {

// The rectangle's corners through the top matrix: the first corner and the
// differences to the second.
Rect ThroughTop(SpriteBatch& batch, const Rect& r) {
  // The matrix holds its translation in elements 12 and 13. With scale 2 and translation 10, x 5
  // and width 20 give x 20 and width 40.
  const float* m = batch.Matrices().Top();
  const float x0 = r.x * m[0] + r.y * m[4] + m[12], y0 = r.x * m[1] + r.y * m[5] + m[13];
  const float x1 = (r.x + r.width) * m[0] + (r.y + r.height) * m[4] + m[12];
  const float y1 = (r.x + r.width) * m[1] + (r.y + r.height) * m[5] + m[13];
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

// Gives FlashInstancer.cpp access to ThroughTop, which is local to this file.
Rect ItemHitRect(SpriteBatch& batch, const Rect& bounds) { return ThroughTop(batch, bounds); }

// ---------------------------------------------------------------- FlashButton

void FlashButton::SetState(int32_t& s) {
  auto has = [this](int32_t i) { return m_aStateAnims[size_t(i)] != nullptr; };
  // A state without an anim borrows another: highlighted tries 2, 3, 4 and then 0, the rest go
  // straight to 0. So m_iShownState can differ from m_iState. An unknown state keeps the anim
  // shown so far.
  switch (s) {
    case BUTTON_NORMAL: m_iShownState = 0; break;
    case BUTTON_DISABLED: m_iShownState = has(1) ? 1 : 0; break;
    case BUTTON_HIGHLIGHTED: m_iShownState = has(2) ? 2 : has(3) ? 3 : has(4) ? 4 : 0; break;
    case BUTTON_PRESSED: m_iShownState = has(3) ? 3 : 0; break;
    case BUTTON_PULSE: m_iShownState = has(4) ? 4 : 0; break;
    default: break;
  }
  m_Player.Assign(m_aStateAnims[size_t(m_iShownState)]);
  // Assign ignores an anim that is already set, so two states sharing one need this to play it
  // again.
  m_Player.Restart();
  // Sent before m_iState changes, so a listener that reads it here still finds the old state.
  Send(MSG_BUTTON_STATE, 0, m_aUserData);
  // Pressing a pressed button keeps the state it came from, so it still returns.
  if (s == BUTTON_PRESSED && m_iState != BUTTON_PRESSED) m_iPreviousState = m_iState;
  m_iState = s;
}

bool FlashButton::SetEnabled(bool& enabled) {
  // Enabling also means going to normal, so a highlight or a press in progress is dropped.
  SetStateTo(enabled ? BUTTON_NORMAL : BUTTON_DISABLED);
  return true;
}

void FlashButton::Update(uint32_t& dt) {
  // Checked before the clock moves: a press that ended in the last update returns only now, which
  // leaves a frame in which its end can be drawn.
  if (m_Player.state == AnimPlayer::FINISHED) {
    if (m_iState == BUTTON_PRESSED) SetStateTo(m_iPreviousState);
    if (m_iState == BUTTON_PULSE) SetStateTo(BUTTON_NORMAL);
  }
  // Read just before the clock moves, so the end is reported by the update that reaches it and not
  // by later ones.
  const bool wasFinished = m_Player.state == AnimPlayer::FINISHED;
  m_Player.Update(dt);
  if (!wasFinished && m_Player.state == AnimPlayer::FINISHED) Send(MSG_BUTTON_ANIM_FINISHED, 0, nullptr);
}

// Writes the text into the labels found in the key frames, going down through nested anims and
// through the anims that child items are playing. A size of 0 keeps each label's own size. The
// text arrives already looked up, so the labels are marked as not localised.
void FlashButton::SetLabelsText(AnimFL2* anim, const std::string& text, int32_t size) {
  if (!anim) return;
  for (LayerFL& layer : anim->m_aLayers)
    for (KeyFrame& frame : layer.keyFrames) {
      DisplayObjectFL2* child = frame.child;
      if (!child) continue;
      if (auto* label = dynamic_cast<FlashLabel*>(child)) {
        label->m_sText = text;
        label->m_bLocalised = false;
        if (size != 0) label->m_iSize = size;
      } else if (child->m_iKind == KIND_ANIM) {
        SetLabelsText(static_cast<AnimFL2*>(child), text, size);
      } else if (auto* item = dynamic_cast<FlashItem*>(child); item && item->m_Player.anim) {
        SetLabelsText(item->m_Player.anim, text, size);
      }
    }
}

void FlashButton::Draw(SpriteBatch* batch, const DisplayTransform& parent) {
  if (!m_bVisible) return;
  // The text lives in the anim's labels, not in the button, so a button that shares its anim with
  // another has to write its caption again before each draw.
  if (!m_sCaption.empty() && m_Player.anim)
    SetLabelsText(m_Player.anim, m_bCaptionLocalised ? LookUpMenuText(m_sCaption) : m_sCaption, m_iCaptionSize);
  SpriteBatch& stacks = *SpriteBatch::GetInstance();
  if (batch) stacks.PushState();
  if (stacks.Matrices().Push()) {
    const size_t shown = size_t(m_iShownState);
    stacks.ApplyTransform(parent, batch != nullptr);
    stacks.ApplyTransform(m_aStateTransforms[shown], true);
    m_Transform = stacks.GetCurrentTransform();
    // Taken while the parent's and the state's transforms are both on the stack; after the Pop it
    // would lose them.
    m_HitRect = ThroughTop(stacks, m_aStateRects[shown]);
    if (batch) {
      // A state of its own keeps the default blend from reaching what is drawn after the button.
      stacks.PushState();
      stacks.SetBlend(BLEND_DEFAULT);
      m_Player.Draw(batch, DisplayTransform());
      stacks.PopState();
    }
    stacks.Matrices().Pop();
  }
  if (batch) stacks.PopState();
}

void FlashButton::FixHitRect(int32_t i) {
  Rect& r = m_aStateRects[size_t(i)];
  AnimFL2* anim = m_aStateAnims[size_t(i)];
  // A rectangle given by the file has the transform's offset taken out, because Draw puts it
  // through a transform again. With no rectangle but an anim, the anim's bounds serve.
  if (!anim || !r.IsEmpty()) {
    const DisplayTransform& t = m_aStateTransforms[0];
    r.x -= t.scale.x * t.pivot.x + t.position.x;
    r.y -= t.scale.y * t.pivot.y + t.position.y;
  } else {
    r = anim->m_Bounds;
  }
}

void FlashButton::Resolve(SpriteFL2* sprite) {
  // The list is cleared below, so a second call ends here. Otherwise FixHitRect would take the
  // offset out twice.
  if (m_aFileAnimIndexes.empty()) return;
  for (int32_t i = 0; i < STATES; ++i) {
    const int32_t index = i < int32_t(m_aFileAnimIndexes.size()) ? m_aFileAnimIndexes[size_t(i)] : -1;
    m_aStateAnims[size_t(i)] = index >= 0 && sprite ? sprite->GetAnim(index) : nullptr;
  }
  m_aFileAnimIndexes.clear();
  for (int32_t i = 0; i < STATES; ++i) FixHitRect(i);
  SetStateTo(BUTTON_NORMAL);
}

// Shows an anim without changing m_iState or sending MSG_BUTTON_STATE. The bounds come from the
// anim, and the next Draw sets the hit rectangle anew.
void FlashButton::ShowStateAnimation(int32_t index) {
  if (index < 0 || index >= STATES) return;
  m_iShownState = index;
  m_Player.Assign(m_aStateAnims[size_t(index)]);
  m_Player.Restart();
  if (AnimFL2* anim = m_aStateAnims[size_t(index)]) m_Bounds = m_HitRect = anim->m_Bounds;
}

FlashItem* FlashButton::Clone() const {
  auto* copy = new FlashButton(*this);
  // The copy gives up its share of what the original keeps alive.
  copy->m_pKeepAlive.reset();
  return copy;
}

// ---------------------------------------------------------------- FlashLabel

FlashLabel::~FlashLabel() {
  // Gives back the reference that SetFont took.
  if (m_pFont) m_pFont->Release();
}

void FlashLabel::SetFont(const std::string& fontName) {
  // A name that is no font leaves m_pFont null, but the name is kept all the same, and Draw finds
  // its font by name.
  Font* font = dynamic_cast<Font*>(GetResource(GetFontRegistry(), "FONT", fontName));
  // The label holds a reference on the font it keeps, taken before the old
  // one goes (the same font set again keeps its count).
  if (font) font->AddRef();
  if (m_pFont) m_pFont->Release();
  m_pFont = font;
  m_sFontName = fontName;
  m_bLocalised = false;
  // Uses the current m_iSize, so the size should be set before the font.
  const int32_t id = GetFontId(fontName, m_iSize);
  if (IMenuHost* host = GetMenuHost()) host->GetMenuFont(FontIdSize(id), FontIdIndex(id) != 0);
}

void FlashLabel::Anchor(int32_t align, const Rect& r, float& x, float& y) {
  // Right wins over left, and top over bottom; with neither flag the middle is used. For x 100 and
  // width 60 that gives 160, 100 or 130.
  x = (align & ALIGN_RIGHT) ? r.x + r.width : (align & ALIGN_LEFT) ? r.x : r.x + r.width * 0.5f;
  y = (align & ALIGN_TOP) ? r.y : (align & ALIGN_BOTTOM) ? r.y + r.height : r.y + r.height * 0.5f;
}

void FlashLabel::Draw(SpriteBatch* batch, const DisplayTransform& parent) {
  if (!m_bVisible) return;
  SpriteBatch& stacks = *SpriteBatch::GetInstance();
  if (batch) stacks.PushState();
  // Applies the parent by hand: position 100, scale 2, pivot 5 and bounds x 10 put the left edge
  // at 130. Since the parent is already in it, the hit rectangle is taken before parent goes on
  // the stack.
  const Rect screen(parent.position.x + parent.scale.x * (parent.pivot.x + m_Bounds.x),
                    parent.position.y + parent.scale.y * (parent.pivot.y + m_Bounds.y), parent.scale.x * m_Bounds.width,
                    parent.scale.y * m_Bounds.height);
  // Where the text goes on screen: texts placed from the label land inside it.
  m_HitRect = ThroughTop(stacks, screen);
  // Used as it is if the push below fails.
  m_Transform = parent;
  if (stacks.Matrices().Push()) {
    stacks.ApplyTransform(parent, true);
    m_Transform = stacks.GetCurrentTransform();
    stacks.Matrices().Pop();
  }
  // Without a batch no state was pushed, so there is none to pop on this way out.
  if (!batch) return;
  stacks.SetSnap(true);
  float x = 0.0f, y = 0.0f;
  Anchor(m_iAlign, screen, x, y);
  const std::string text = m_bLocalised ? LookUpMenuText(m_sText) : m_sText;
  const int32_t fontId = GetFontId(m_sFontName, m_iSize);
  // Wraps at the label's own width, before the parent's scale.
  const std::string wrapped = WrapText(fontId, text, int32_t(m_Bounds.width));
  if (stacks.Matrices().Push()) {
    stacks.PushState();
    stacks.SetBlend(BLEND_OPAQUE);
    DisplayTransform anchor = parent;
    anchor.position.x = x;
    anchor.position.y = y;
    // The pivot is already part of x and y through screen, so it must not count again.
    anchor.pivot = Float3();
    const DisplayTransform t = CombineTransforms(m_TextTransform, anchor);
    int32_t align = m_iAlign;
    stacks.DrawTextBlock(fontId, wrapped, align, t);
    stacks.PopState();
    stacks.Matrices().Pop();
  }
  stacks.SetSnap(false);
  stacks.PopState();
}

void FlashLabel::Update(uint32_t&) {
  const int32_t id = GetFontId(m_sFontName, m_iSize);
  if (IMenuHost* host = GetMenuHost())
    if (Corvane::Font* font = host->GetMenuFont(FontIdSize(id), FontIdIndex(id) != 0)) font->GetLineHeight();
}

// Copies field by field, because a plain copy of m_pFont would release one reference twice.
// SetFont takes a new one for the copy.
FlashItem* FlashLabel::Clone() const {
  auto* copy = new FlashLabel();
  copy->m_sName = m_sName;
  copy->m_sText = m_sText;
  copy->m_iAlign = m_iAlign;
  copy->m_sFontName = m_sFontName;
  copy->m_iSize = m_iSize;
  copy->m_TextTransform = m_TextTransform;
  copy->m_iSpacing = m_iSpacing;
  copy->m_Bounds = m_Bounds;
  copy->m_HitRect = m_HitRect;
  copy->m_Transform = m_Transform;
  copy->m_iItemIndex = m_iItemIndex;
  copy->m_bVisible = m_bVisible;
  copy->SetFont(m_sFontName);
  // Must follow SetFont, which clears the flag.
  copy->m_bLocalised = m_bLocalised;
  return copy;
}

// ---------------------------------------------------------------- FlashTextBox

void FlashTextBox::Draw(SpriteBatch* batch, const DisplayTransform& parent) {
  SpriteBatch& stacks = *SpriteBatch::GetInstance();
  if (stacks.Matrices().Push()) {
    // The pushed state confines the parent's colour to this step, which only records m_Transform.
    stacks.PushState();
    stacks.ApplyTransform(parent, true);
    m_Transform = stacks.GetCurrentTransform();
    stacks.PopState();
    stacks.Matrices().Pop();
  }
  if (!batch) return;
  stacks.PushState();
  if (m_pAnim) m_pAnim->Draw(batch, CombineTransforms(parent, m_AnimTransform));
  stacks.PopState();
}

void FlashTextBox::Resolve(SpriteFL2* sprite) { m_pAnim = sprite ? sprite->GetAnim(m_iAnimIndex) : nullptr; }

FlashItem* FlashTextBox::Clone() const {
  auto* copy = new FlashTextBox(*this);
  // The copy starts without a listener and with an empty player, so it sends nothing to the
  // original's listener and shares no playing state.
  copy->m_pListener = nullptr;
  copy->m_Player = AnimPlayer();
  // The bounds serve as hit rectangle from the start, since this class's Draw does not work one
  // out.
  copy->m_HitRect = m_Bounds;
  copy->m_pKeepAlive.reset();
  return copy;
}

// ---------------------------------------------------------------- WrapText

std::string WrapText(int32_t fontId, const std::string& text, int32_t maxWidth, int32_t* lines) {
  // Empty text still counts as one line.
  if (text.empty()) {
    if (lines) *lines = 1;
    return std::string();
  }
  std::string result, line, word, blanks;
  int32_t count = 0;
  bool newline = false, overflow = false;
  enum Class { WORD, BLANK, NEWLINE, END };
  auto classify = [](char c) { return c == '\n' ? NEWLINE : (c == ' ' || c == '\t') ? BLANK : WORD; };
  // Ends the current line. Blanks waiting at the break are dropped, so the next line does not
  // start with them.
  auto emit = [&]() {
    result += line;
    result += '\n';
    line.clear();
    blanks.clear();
    ++count;
    newline = false;
  };
  Class previous = classify(text[0]);
  // Runs one step past the text: END differs from each real class, so the last word is flushed
  // like the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    const Class current = i < text.size() ? classify(text[i]) : END;
    if (current == NEWLINE) {
      // A line feed right after another breaks at once: LF LF leaves an empty line.
      if (i > 0 && previous == NEWLINE)
        emit();
      else
        newline = true;
    }
    if (current != previous && !word.empty()) {
      const bool pending = newline;
      // Measured when a word ends, so words are never split. At 10 units a letter and maxWidth 50,
      // "one two six" becomes three lines, since two words together take 60.
      if (int32_t(MeasureText(fontId, line + word).width) > maxWidth) {
        overflow = true;
        emit();
        // The word moves to the new line; a line feed that ended it still breaks after it.
        newline = pending;
      } else {
        // Blanks join the line only along with the word after them, so blanks at the end of the
        // text are left out.
        line += blanks + word;
        blanks.clear();
        word.clear();
        if (newline) emit();
      }
      if (overflow) {
        // emit has just cleared the blanks, so the moved word starts the new line.
        line = blanks + word;
        blanks.clear();
        word.clear();
        overflow = false;
        if (newline && current == NEWLINE) emit();
      }
    }
    previous = current;
    if (current == END) break;
    if (current == BLANK)
      blanks += text[i];
    else if (current == WORD)
      word += text[i];
  }
  result += line;
  // The last line has no line feed and is not in count, hence the one added.
  if (lines) *lines = count + 1;
  return result;
}

}  // namespace FennickFramework

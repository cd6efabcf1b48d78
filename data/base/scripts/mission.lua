-- The demo mission's texts: the dialogues its objectives and triggers show
-- (Texts, by key) and the objectives' lines (ObjectiveTexts, by DisplayTextId).
Texts = {
  yardStart = "Creatures in the yard! Clear them out, and break the supply crate for what it holds.",
  yardDone = "The yard is clear. The court door opens for you.",
  yardEnter = "The yard: mind the crate by the wall.",
  yardCleared = "No more of them are coming out of the yard.",
  hint = "The court lies beyond the door in the wall.",
  courtStart = "Hold the middle of the court for three seconds.",
  courtDone = "The court is ours.",
  barrelsStart = "Blow up the two barrels in the north-west for a bonus.",
  barrelsDone = "Barrels gone.",
}
ObjectiveTexts = {
  yard = "Kill the creatures in the yard",
  court = "Hold the court",
  barrels = "Destroy the barrels (bonus)",
}

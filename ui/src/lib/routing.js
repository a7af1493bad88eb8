// Where the page goes at start-up, by the profiles the backend lists: no profile, the first run;
// a single one without PIN opens at once; anything else, the picker.
export function startupRoute(profiles) {
  if (profiles.length === 0) return 'first-run';
  if (profiles.length === 1 && !profiles[0].has_pin) return 'open-only-profile';
  return 'picker';
}

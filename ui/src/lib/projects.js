// Pure helpers of the project list: the search filter and the two short texts of a row.

const DAY_MS = 86400000;
const PATH_LIMIT = 35;
// The locale's default date, as toLocaleDateString() writes it: one formatter for every row, since
// making one per call (what toLocaleDateString does) costs a list of a thousand projects a quarter
// of a second.
const localeDate = new Intl.DateTimeFormat();

// Every project while the query is blank; otherwise those whose name, description or folder holds
// the query, compared in lower case. The query itself is not trimmed: spaces typed around it count.
export function filterProjects(projects, query) {
  if (query.trim() === '') return projects;
  const wanted = query.toLowerCase();
  return projects.filter(
    (p) =>
      p.name.toLowerCase().includes(wanted) ||
      p.description.toLowerCase().includes(wanted) ||
      p.folder_path.toLowerCase().includes(wanted),
  );
}

// A path of at most 35 UTF-16 units whole; a longer one as "..." and its last 32.
export function shortenPath(path) {
  if (path.length <= PATH_LIMIT) return path;
  return `...${path.slice(path.length - (PATH_LIMIT - 3))}`;
}

// Elapsed 24-hour periods, not calendar days: 23 hours ago is still "Today". A time in the future
// (the clock was set back) counts negative and reads "-1d ago".
export function formatLastLaunched(time, now = Date.now()) {
  if (time === null || time === undefined) return 'Never';
  const then = new Date(time);
  const days = Math.floor((now - then.getTime()) / DAY_MS);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days}d ago`;
  // A time that is no time reads "Invalid Date", as it always has (the formatter would throw).
  return Number.isNaN(days) ? then.toLocaleDateString() : localeDate.format(then);
}

// The recent-files list: at most ten entries, newest first, one entry per file. Entries are
// told apart by the file they point at, so two different files of the same name both stay.
import { dbGet, dbPut } from "../storage/db";
import { encodeHandles, reviveHandles } from "../native/files";
import type { FileHandleLike } from "./files";

export interface RecentEntry {
  name: string;
  handle: FileHandleLike | null;
  openedAt: number;
  width: number;
  height: number;
  thumbnail?: string;
}

export const MAX_RECENTS = 10;

async function sameFile(a: RecentEntry, b: RecentEntry): Promise<boolean> {
  if (a.handle && b.handle) {
    try {
      return await a.handle.isSameEntry(b.handle);
    } catch {
      return false;
    }
  }
  return !a.handle && !b.handle && a.name.toLowerCase() === b.name.toLowerCase();
}

/** The list with `entry` first and every other entry for the same file dropped. */
export async function withRecent(list: RecentEntry[], entry: RecentEntry): Promise<RecentEntry[]> {
  const kept: RecentEntry[] = [];
  for (const other of list) if (!(await sameFile(entry, other))) kept.push(other);
  return [entry, ...kept].slice(0, MAX_RECENTS);
}

export async function withoutRecent(list: RecentEntry[], entry: RecentEntry): Promise<RecentEntry[]> {
  const kept: RecentEntry[] = [];
  for (const other of list) if (other !== entry && !(await sameFile(entry, other))) kept.push(other);
  return kept;
}

export async function readRecents(): Promise<RecentEntry[]> {
  const stored = await dbGet<unknown>("recent-files", "list", []);
  return Array.isArray(stored) ? (reviveHandles(stored) as RecentEntry[]) : [];
}

export function writeRecents(list: RecentEntry[]): Promise<boolean> {
  return dbPut("recent-files", "list", encodeHandles(list));
}

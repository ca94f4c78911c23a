// The editor's indexed database "zarv": recent files, asset links, backups, brushes, design
// libraries and their versions, actions and brand kits. Values are read with a default and
// written whole. A database that cannot be opened is not an error: reads answer the default,
// writes answer false, and the next access tries again.

export const DB_NAME = "zarv";
export const DB_VERSION = 11;
export const STORES = [
  "recent-files", "asset-links", "backups", "brushes", "design-libraries", "design-library-versions",
  "actions", "brand-kits",
] as const;
export type StoreName = (typeof STORES)[number];

export const STORAGE_UNAVAILABLE = "Zarv storage is unavailable in this environment.";
export const STORAGE_OPEN_FAILED = "Could not open Zarv storage.";
export const STORAGE_BLOCKED = "Zarv storage upgrade is blocked by another open app tab. Close it and retry.";

let opening: Promise<IDBDatabase> | null = null;

export function openDatabase(factory: IDBFactory | undefined = globalThis.indexedDB): Promise<IDBDatabase> {
  if (opening) return opening;
  opening = new Promise<IDBDatabase>((resolve, reject) => {
    if (!factory) {
      reject(new Error(STORAGE_UNAVAILABLE));
      return;
    }
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DB_NAME, DB_VERSION);
    } catch {
      reject(new Error(STORAGE_UNAVAILABLE));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of STORES) if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
      if (db.objectStoreNames.contains("usage")) db.deleteObjectStore("usage");
    };
    request.onblocked = () => {
      console.warn("Zarv storage upgrade is waiting on another tab — close other app tabs to unblock recents/backups/brushes.");
      reject(new Error(STORAGE_BLOCKED));
    };
    request.onerror = () => reject(new Error(STORAGE_OPEN_FAILED));
    request.onsuccess = () => {
      const db = request.result;
      // Another tab upgrading later must not wait on this one forever.
      db.onversionchange = () => {
        db.close();
        opening = null;
      };
      resolve(db);
    };
  });
  opening.catch(() => {
    opening = null;
  });
  return opening;
}

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export async function dbGet<T>(store: StoreName, key: IDBValidKey, fallback: T): Promise<T> {
  try {
    const db = await openDatabase();
    const value = await done(db.transaction(store, "readonly").objectStore(store).get(key));
    return value === undefined ? fallback : (value as T);
  } catch {
    return fallback;
  }
}

export async function dbPut(store: StoreName, key: IDBValidKey, value: unknown): Promise<boolean> {
  try {
    const db = await openDatabase();
    const tx = db.transaction(store, "readwrite");
    tx.objectStore(store).put(value, key);
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
    return true;
  } catch {
    return false;
  }
}

export async function dbDelete(store: StoreName, key: IDBValidKey): Promise<boolean> {
  try {
    const db = await openDatabase();
    await done(db.transaction(store, "readwrite").objectStore(store).delete(key));
    return true;
  } catch {
    return false;
  }
}

// Reading and writing engine.wasm's memory. The heap may grow to 4 GiB (MAXIMUM_MEMORY), but
// the exports hand addresses back as signed 32-bit numbers, so an address past 2 GiB comes out
// negative: every address is read unsigned here before it indexes the heap. Answers are result
// blocks (a uint32 byte length, then UTF-8 JSON) that are read and freed at once.

/** The exports every wrapper uses to move bytes in and out. */
export interface HeapExports {
  HEAPU8: Uint8Array;
  _malloc(size: number): number;
  _free(ptr: number): void;
  _zarv_result_free(ptr: number): void;
}

export const OUT_OF_MEMORY = "The engine is out of memory.";

const decoder = new TextDecoder();

/** An address an export answered, as the unsigned heap offset it is. */
export const address = (ptr: number): number => ptr >>> 0;

/** Copies bytes into memory the caller frees; throws when the engine has none left. */
export function copyIn(m: HeapExports, bytes: Uint8Array): number {
  const ptr = address(m._malloc(Math.max(bytes.length, 1)));
  if (ptr === 0) throw new Error(OUT_OF_MEMORY);
  m.HEAPU8.set(bytes, ptr);
  return ptr;
}

/** A copy of `size` bytes at an address. HEAPU8 is re-read: memory may have grown. */
export function copyOut(m: HeapExports, ptr: number, size: number): Uint8ClampedArray<ArrayBuffer> {
  const at = address(ptr);
  const data = new Uint8ClampedArray(size);
  data.set(m.HEAPU8.subarray(at, at + size));
  return data;
}

/** Reads a result block and frees it: the parsed record, or the text when `parse` is false. */
export function takeResult(m: HeapExports, ptr: number, parse = true): unknown {
  const at = address(ptr);
  if (at === 0) throw new Error(OUT_OF_MEMORY);
  const heap = m.HEAPU8;
  const length = new DataView(heap.buffer, heap.byteOffset + at, 4).getUint32(0, true);
  const json = decoder.decode(heap.subarray(at + 4, at + 4 + length));
  m._zarv_result_free(at);
  return parse ? JSON.parse(json) : json;
}

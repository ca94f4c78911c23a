// File names and file types of the shell: document names from file names, the names of
// downloads and copies, the types Open and Save As offer and how an opened file is dispatched.

export interface FileType {
  description: string;
  accept: Record<string, string[]>;
}

export const ZARV_TYPE: FileType = { description: "Zarv document", accept: { "application/json": [".zarv"] } };

export type ImporterKind = "image" | "raw" | "psd" | "xcf" | "tiff" | "svg" | "pdf" | "idml";

/** The images the engine reads: opened as documents, placed as layers. */
export const IMAGE_TYPE: FileType = {
  description: "Image (PNG, JPEG, WebP)",
  accept: { "image/png": [".png"], "image/jpeg": [".jpg", ".jpeg"], "image/webp": [".webp"] },
};

/** The files each importer reads, as the open picker lists them. */
const IMPORT_TYPES: readonly { importer: ImporterKind; type: FileType }[] = [
  { importer: "image", type: IMAGE_TYPE },
  { importer: "psd", type: { description: "Layered artwork (PSD, PSB)", accept: { "application/octet-stream": [".psd", ".psb"] } } },
  { importer: "xcf", type: { description: "Layered artwork (XCF)", accept: { "application/octet-stream": [".xcf"] } } },
  { importer: "tiff", type: { description: "TIFF image", accept: { "application/octet-stream": [".tif", ".tiff"] } } },
  { importer: "pdf", type: { description: "Illustrator artwork with PDF compatibility", accept: { "application/pdf": [".ai"] } } },
  { importer: "svg", type: { description: "SVG artwork", accept: { "image/svg+xml": [".svg"] } } },
  { importer: "pdf", type: { description: "PDF document", accept: { "application/pdf": [".pdf"] } } },
  { importer: "idml", type: { description: "InDesign IDML document", accept: { "application/octet-stream": [".idml"] } } },
  {
    importer: "raw",
    type: {
      description: "Camera RAW (DNG, CR2, NEF, ARW, …)",
      accept: {
        "application/octet-stream": [".dng", ".cr2", ".cr3", ".nef", ".nrw", ".arw", ".raf", ".rw2", ".rwl", ".pef",
          ".srw", ".orf", ".3fr", ".fff", ".iiq", ".mos", ".mrw", ".x3f", ".crw"],
      },
    },
  },
];

/** Export formats by name; Save As offers those with an exporter, and choosing one exports a copy. */
export const EXPORT_TYPES: readonly FileType[] = [
  { description: "PDF", accept: { "application/pdf": [".pdf"] } },
  { description: "PNG", accept: { "image/png": [".png"] } },
  { description: "JPEG", accept: { "image/jpeg": [".jpg", ".jpeg"] } },
  { description: "TIFF", accept: { "image/tiff": [".tif", ".tiff"] } },
  { description: "EPS", accept: { "application/postscript": [".eps"] } },
  { description: "SVG", accept: { "image/svg+xml": [".svg"] } },
  { description: "Photoshop (PSD)", accept: { "image/vnd.adobe.photoshop": [".psd"] } },
  { description: "WebP", accept: { "image/webp": [".webp"] } },
  { description: "GIF", accept: { "image/gif": [".gif"] } },
];

/** What Open offers: project files, and the files of each importer that is registered. */
export function openTypes(importers: { has(kind: string): boolean }): FileType[] {
  return [ZARV_TYPE, ...IMPORT_TYPES.filter((t) => importers.has(t.importer)).map((t) => t.type)];
}

/** What Save As offers: project files, and each export format that has an exporter. */
export function saveTypes(exporters: { has(format: string): boolean }): FileType[] {
  return [ZARV_TYPE, ...EXPORT_TYPES.filter((t) => exporters.has(t.description))];
}

export const typeExtensions = (types: readonly FileType[]): string[] =>
  [...new Set(types.flatMap((t) => Object.values(t.accept).flat()))];

/** The extension in lower case with its dot ("" when there is none). */
export function extensionOf(fileName: string): string {
  const base = fileName.slice(Math.max(fileName.lastIndexOf("/"), fileName.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot).toLowerCase() : "";
}

/** The document name of a file: its name without ".zarv" (any letter case). */
export function docNameFromFile(fileName: string): string {
  const stripped = fileName.replace(/\.zarv$/i, "");
  return stripped || "Untitled";
}

/** The file name a download or a save picker suggests for a document. */
export function fileNameFor(name: string): string {
  return !name || name === "Untitled" ? "design.zarv" : `${name}.zarv`;
}

export function copyNameFor(name: string): string {
  return !name || name === "Untitled" ? "design copy" : `${name} copy`;
}

export type OpenRoute = { kind: "project" } | { kind: "import"; importer: ImporterKind };

const IMPORTERS = new Map(IMPORT_TYPES.flatMap(({ importer, type }) => typeExtensions([type]).map((ext) => [ext, importer] as const)));

/** Where an opened file goes: its importer by extension, else it is read as a project file. */
export function routeFor(fileName: string): OpenRoute {
  const importer = IMPORTERS.get(extensionOf(fileName));
  return importer ? { kind: "import", importer } : { kind: "project" };
}

/** The export format a Save As name asks for, or null for a project file. */
export function exportFormatFor(fileName: string): string | null {
  const ext = extensionOf(fileName);
  const type = EXPORT_TYPES.find((t) => Object.values(t.accept).flat().includes(ext));
  return type ? type.description : null;
}

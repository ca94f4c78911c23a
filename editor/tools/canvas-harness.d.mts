export interface RgbaImage { width: number; height: number; rgba: Uint8Array }
export interface CompareRule { edgeTolerance?: number; reason?: string }
export interface Scene { width: number; height: number; images?: Record<string, { width: number; height: number; rgba: string }>; ops: unknown[][] }
export interface CompareResult {
  pass: boolean; width: number; height: number; pixels: number; interiorPixels: number;
  interiorFailures: number; edgeFailures: number; maxDiff: number[]; maxStoredDiff: number[]; maxInteriorDiff: number[];
  worst: { x: number; y: number; interior: boolean; chromium: number[]; engine: number[] } | null;
  message: string;
}
export interface SceneRecord extends Partial<CompareResult> { scene: string; pass: boolean; message: string; rule?: CompareRule }
export interface CanvasBrowser { render(scene: Scene): Promise<RgbaImage>; close(): Promise<void> }
export declare const UI_FONT: string;
export declare const DEFAULT_RULE: Readonly<CompareRule>;
export declare function launchCanvasBrowser(): Promise<CanvasBrowser>;
export declare function engineCanDraw(cli: string): boolean;
export declare function renderWithEngine(cli: string, scenePath: string, outPng: string):
  { ok: true; image: RgbaImage } | { ok: false; message: string };
export declare function decodePng(bytes: Buffer): RgbaImage;
export declare function encodePng(image: RgbaImage): Buffer;
export declare function compareImages(expected: RgbaImage, actual: RgbaImage | null, rule?: CompareRule):
  { result: CompareResult; diff: RgbaImage | null };
export declare function loadRules(sceneDir: string): Record<string, CompareRule>;
export declare function listScenes(sceneDir: string): string[];
export declare function compareScenes(scenePaths: string[], options: { cli: string; outDir: string; browser?: CanvasBrowser }):
  Promise<SceneRecord[]>;
export declare function formatResult(record: SceneRecord): string;
export declare function compareScene(scenePath: string, options: { cli: string; outDir: string; browser: CanvasBrowser }):
  Promise<SceneRecord>;

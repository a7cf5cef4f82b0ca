// The hero picture's five layers, bottom to top.
import characterBackground from './assets/hero/character-background.webp';
import characterCenter from './assets/hero/character-center.webp';
import characterLeft from './assets/hero/character-left.webp';
import characterRight from './assets/hero/character-right.webp';
import sceneBackground from './assets/hero/scene-background.webp';

export const heroLayers = [
  { name: 'scene-background', src: sceneBackground },
  { name: 'character-background', src: characterBackground },
  { name: 'character-center', src: characterCenter },
  { name: 'character-left', src: characterLeft },
  { name: 'character-right', src: characterRight },
] as const;

// Held so that the decoded pictures stay in the engine's cache until the page draws them.
const decodingLayers: HTMLImageElement[] = [];

/**
 * Starts decoding the pictures on the engine's decoding threads, while the page still renders;
 * a picture first decoded for the page's first frame is decoded on the page's own thread.
 */
export function decodeHeroLayers(): void {
  if (decodingLayers.length > 0) return;
  for (const layer of heroLayers) {
    const picture = new Image();
    picture.src = layer.src;
    // A picture that fails here fails in the page too, which shows without it.
    void picture.decode().catch(() => undefined);
    decodingLayers.push(picture);
  }
}

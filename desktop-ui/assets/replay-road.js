// Approximate road of the 3D replay, built from the map the top view reports: an 8 m ribbon along a Le Mans
// Ultimate centre line, or the flat area between the two edges of fitted iRacing artwork. Illustrative only.
//
//   buildRoad(map, model)  a mesh, or null when the map fits neither form
import * as THREE from './vendor/three.module.min.js';

const HALF_WIDTH = 4;
const BELOW = 0.08;
const COLOUR = 0x424953;

function ribbon(centerline) {
  const count = centerline.length;
  const positions = new Float32Array(count * 2 * 3);
  for (let i = 0; i < count; i += 1) {
    const before = centerline[(i - 1 + count) % count];
    const after = centerline[(i + 1) % count];
    const p = centerline[i];
    let tx = after.x - before.x;
    let tz = after.z - before.z;
    const length = Math.hypot(tx, tz) || 1;
    tx /= length;
    tz /= length;
    // The horizontal normal of the tangent puts one edge either side.
    const nx = -tz;
    const nz = tx;
    const y = p.y - BELOW;
    positions.set([p.x + nx * HALF_WIDTH, y, p.z + nz * HALF_WIDTH], i * 6);
    positions.set([p.x - nx * HALF_WIDTH, y, p.z - nz * HALF_WIDTH], i * 6 + 3);
  }
  const index = [];
  for (let i = 0; i < count; i += 1) {
    const j = (i + 1) % count;
    const [left, right, nextLeft, nextRight] = [i * 2, i * 2 + 1, j * 2, j * 2 + 1];
    index.push(left, nextLeft, right, right, nextLeft, nextRight);
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setIndex(index);
  return geometry;
}

function shoelace(points) {
  let area = 0;
  for (let i = 0; i < points.length; i += 1) {
    const p = points[i];
    const q = points[(i + 1) % points.length];
    area += p.x * q.z - q.x * p.z;
  }
  return area / 2;
}

function usable(points) {
  return Array.isArray(points) && points.length >= 3 &&
    points.every((p) => p && Number.isFinite(p.x) && Number.isFinite(p.z));
}

function between(contours) {
  const [outer, hole] = Math.abs(shoelace(contours[0])) >= Math.abs(shoelace(contours[1]))
    ? [contours[0], contours[1]] : [contours[1], contours[0]];
  const shape = new THREE.Shape(outer.map((p) => new THREE.Vector2(p.x, p.z)));
  shape.holes.push(new THREE.Path(hole.map((p) => new THREE.Vector2(p.x, p.z))));
  const geometry = new THREE.ShapeGeometry(shape);
  // The shape's second coordinate becomes z on the ground plane.
  geometry.rotateX(Math.PI / 2);
  geometry.translate(0, -BELOW, 0);
  return geometry;
}

export function buildRoad(map, model) {
  if (!map || !model) return null;
  let geometry = null;
  if (map.source === 'lmu-game') {
    const line = map.centerline;
    if (!Array.isArray(line) || line.length < 20 ||
        !line.every((p) => p && Number.isFinite(p.x) && Number.isFinite(p.y) && Number.isFinite(p.z))) return null;
    geometry = ribbon(line);
  } else {
    if (!Array.isArray(map.contours) || map.contours.length !== 2 || !map.contours.every(usable)) return null;
    geometry = between(map.contours);
  }
  geometry.computeVertexNormals();
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  const material = new THREE.MeshStandardMaterial({ color: COLOUR, side: THREE.DoubleSide, roughness: 1 });
  return new THREE.Mesh(geometry, material);
}

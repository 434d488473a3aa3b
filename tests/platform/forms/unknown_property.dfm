object UnknownProperty: TUnknownProperty
  Left = 10
  Colour = clBtnFace
end
